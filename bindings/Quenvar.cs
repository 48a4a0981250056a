// C# declarations of the Quenvar host API (Quenvar.dll on 32-bit Windows, libQuenvar.so on Linux
// under Mono or .NET), and a small wrapper on top of them.
//
// Quenvar.Native holds the seventeen exports exactly as the library exports them: stdcall, narrow
// text in the calling thread's ANSI code page as zero-terminated bytes, result buffers as pointers
// to memory the runtime neither copies nor moves.
// Quenvar.Client encodes and decodes the code page, lends each call a result buffer from a small
// pool, answers routine outcomes as values and raises QuenvarException for the rest.
// Quenvar.Notifications is the one process-wide registration of the two callbacks.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Quenvar
{
    /// <summary>Result codes and the buffer sizes the library assumes.</summary>
    public static class ResultCode
    {
        public const int Ok = 0;
        public const int Rejected = 1;        // parameters rejected, or the result did not fit
        public const int CenterFailed = 2;    // the center refused, or no center / message service
        public const int EmptyInput = -1;     // AddLocalMsg: null or empty text
        public const int OutOfMemory = unchecked((int)0x8007000E);
        public const int InvalidArg = unchecked((int)0x80070057);
        public const int Fail = unchecked((int)0x80004005);
        public const int Win32Base = unchecked((int)0x80070000); // + error number: conversion failed

        public const int ResultBufferSize = 1024000; // GetLatestMsgList, GetMsgList, GetADPicture
        public const int AddLocalBufferSize = 1024;  // the least AddLocalMsg's text buffer may be

        public static string Describe(int code)
        {
            switch (code)
            {
                case Ok: return "success";
                case Rejected: return "parameters rejected, or the result did not fit the buffer";
                case CenterFailed: return "the center refused, or there is no center or message service";
                case EmptyInput: return "null or empty parameter text";
                case OutOfMemory: return "library failure: memory exhausted";
                case InvalidArg: return "library failure: invalid length or argument";
                case Fail: return "library failure: string layer";
            }
            if (IsLibraryFailure(code))
                return "library failure: code-page conversion, system error " + (code & 0xFFFF);
            return "the center's own result " + code;
        }

        /// <summary>A failure inside the library (memory, string layer, code-page conversion).</summary>
        public static bool IsLibraryFailure(int code)
        {
            return code == OutOfMemory || code == InvalidArg || code == Fail ||
                   (code & unchecked((int)0xFFFF0000)) == Win32Base;
        }
    }

    /// <summary>The callback types. The texts live only during the call: copy what you keep.
    /// Delegates passed to the library must stay referenced while they are registered.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void NewMsgCallBack(IntPtr personAccount, IntPtr taxpayerNo, IntPtr json);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void StateCallBack(IntPtr text);

    /// <summary>The seventeen exports, in ordinal order. Texts are zero-terminated bytes in the
    /// calling thread's ANSI code page (null passes a null pointer); a byte[] of bytes is pinned
    /// for the call, not copied. Result buffers are IntPtr: memory of the sizes in ResultCode that
    /// stays where it is during the call (native, or a pinned array).</summary>
    public static class Native
    {
        // "Quenvar" is Quenvar.dll on Windows and libQuenvar.so on Linux (Mono and .NET add the
        // prefix and suffix); the library must be on the loader's search path.
        public const string Library = "Quenvar";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetLatestMsgList(byte[] parameters, IntPtr buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetMsgList(byte[] parameters, IntPtr buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void RegisterNewMsgCallBack(NewMsgCallBack callback);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetUnreadMsgCount(byte[] parameters, ref int count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int OpenReader(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int DeleteContentMsg(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int DeleteAllMsg(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void Release();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int GetADPicture(byte[] parameters, IntPtr buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int SendShortMsg(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void RemoveMsgCallBack();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void TriggerGetData(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void SetNetProxy(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int SetContentRemind(byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void RegisterStateCallBack(StateCallBack callback);

        // The library overwrites the text with "msgID=<id>": a writable, zero-terminated text in a
        // buffer of at least AddLocalBufferSize bytes (and at least the text's own size).
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int AddLocalMsg(IntPtr parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int ModifyMsgState(IntPtr reserved, byte[] account, byte[] parameters);
    }

    /// <summary>An outcome a host does not expect: parameters rejected, no center, a document that
    /// did not fit, a failure inside the library.</summary>
    public class QuenvarException : Exception
    {
        public string Export { get; private set; }
        public int Code { get; private set; }

        public QuenvarException(string export, int code)
            : base(export + " returned " + code + ": " + ResultCode.Describe(code))
        {
            Export = export;
            Code = code;
        }
    }

    /// <summary>One notification of new messages: account, taxpayer number and the JSON
    /// document, decoded.</summary>
    public delegate void NewMessagesHandler(string personAccount, string taxpayerNo, string json);
    public delegate void StateHandler(string text);

    /// <summary>The callbacks belong to the process, not to a Client: the library holds one
    /// new-message and one state function for the whole process, so this is the one place that
    /// registers them. Registering again replaces the handler; null means "no handler".
    ///
    /// Handlers run on the center's notification thread, or on the calling thread inside
    /// AddLocalMsg and ModifyMsgState, possibly at the same time: synchronise what they touch, and
    /// do not block in them. An exception a handler throws is caught (it must not reach the
    /// library) and handed to CallbackError. The two delegates the library holds live as long as
    /// the process.</summary>
    public static class Notifications
    {
        private sealed class Entry<T>
        {
            internal readonly T Handler;
            internal readonly Encoding Encoding;
            internal Entry(T handler, Encoding encoding)
            {
                Handler = handler;
                Encoding = encoding;
            }
        }

        private static readonly NewMsgCallBack HeldNewMsg = OnNewMsg;
        private static readonly StateCallBack HeldState = OnState;
        private static volatile Entry<NewMessagesHandler> newMessages;
        private static volatile Entry<StateHandler> stateChanged;

        /// <summary>Raised with an exception a handler threw.</summary>
        public static event Action<Exception> CallbackError;

        /// <summary>handler(account, taxpayerNo, json), decoded with encoding (default:
        /// Client.DefaultEncoding()). null: no handler.</summary>
        public static void RegisterNewMsgCallBack(NewMessagesHandler handler, Encoding encoding = null)
        {
            Client.InTurn(() =>
            {
                newMessages = handler == null ? null : new Entry<NewMessagesHandler>(handler, encoding ?? Client.DefaultEncoding());
                if (handler == null) return;
                Client.InUse();
                Native.RegisterNewMsgCallBack(HeldNewMsg);
            });
        }

        /// <summary>handler(text), decoded with encoding. null: no handler.</summary>
        public static void RegisterStateCallBack(StateHandler handler, Encoding encoding = null)
        {
            Client.InTurn(() =>
            {
                stateChanged = handler == null ? null : new Entry<StateHandler>(handler, encoding ?? Client.DefaultEncoding());
                if (handler == null) return;
                Client.InUse();
                Native.RegisterStateCallBack(HeldState);
            });
        }

        /// <summary>Withdraws the new-message callback from the center. In a handler that
        /// AddLocalMsg or ModifyMsgState calls, that happens when the call returns; in a handler of
        /// a notification of the center it does not happen (the library logs one line).</summary>
        public static void RemoveMsgCallBack()
        {
            Client.InUse();
            Native.RemoveMsgCallBack();
        }

        // Per thread: AddLocalMsg / ModifyMsgState calls under way (their handlers run on this
        // thread), and notifications of the center being delivered (and anything called from one).
        [ThreadStatic] private static int calling;
        [ThreadStatic] private static int fromCenter;

        internal static bool InsideCenterNotification { get { return fromCenter > 0; } }
        internal static bool InsideHandler { get { return fromCenter > 0 || calling > 0; } }

        // An export that calls the handlers on this thread before it returns.
        internal static int Calling(Func<int> call)
        {
            calling++;
            try
            {
                return call();
            }
            finally
            {
                calling--;
            }
        }

        // Release has returned: the library holds no function any more.
        internal static void Forget()
        {
            newMessages = null;
            stateChanged = null;
        }

        private static void OnNewMsg(IntPtr account, IntPtr taxpayerNo, IntPtr json)
        {
            Entry<NewMessagesHandler> e = newMessages;
            Dispatch(() =>
            {
                if (e != null) e.Handler(Decode(account, e.Encoding), Decode(taxpayerNo, e.Encoding), Decode(json, e.Encoding));
            });
        }

        private static void OnState(IntPtr text)
        {
            Entry<StateHandler> e = stateChanged;
            Dispatch(() =>
            {
                if (e != null) e.Handler(Decode(text, e.Encoding));
            });
        }

        private static string Decode(IntPtr text, Encoding enc)
        {
            if (text == IntPtr.Zero) return "";
            int n = 0;
            while (Marshal.ReadByte(text, n) != 0) n++;
            byte[] bytes = new byte[n];
            Marshal.Copy(text, bytes, 0, n);
            return enc.GetString(bytes);
        }

        private static void Dispatch(Action call)
        {
            bool center = calling == 0;
            if (center) fromCenter++;
            try
            {
                call();
            }
            catch (Exception e)
            {
                try
                {
                    Action<Exception> report = CallbackError;
                    if (report != null) report(e);
                }
                catch (Exception)
                {
                    // Nothing may reach the library's thread.
                }
            }
            finally
            {
                if (center) fromCenter--;
            }
        }
    }

    /// <summary>The host API with pooled result buffers, the code page applied to every text,
    /// routine outcomes as values and QuenvarException for the rest.
    ///
    /// A Client may be shared by any number of threads: each call borrows a result buffer from a
    /// small process-wide pool. The lifetime rule: the library's adapter is one per process,
    /// shared by the open Clients. It ends with Release, which also closes every open Client, or
    /// when the last open Client is disposed; a closed Client refuses its calls
    /// (ObjectDisposedException), and disposing it again does nothing. Registration, Release and
    /// Dispose take turns, so a registration on another thread lands wholly before a release or
    /// wholly after it. Inside a handler see Release. A process that ends with the adapter still
    /// in use releases it on the way out (ProcessExit).</summary>
    public sealed class Client : IDisposable
    {
        private static int openClients;
        private static int generation;  // of the open Clients: a release closes those of its own
        // Registration, Release and the last Dispose take turns under it. A handler does not wait
        // for it: a Release on another thread may be waiting for that very handler to return, and
        // what a handler asks for takes effect as the library says.
        private static readonly object Lifetime = new object();

        internal static void InTurn(Action action)
        {
            if (Notifications.InsideHandler)
            {
                action();
                return;
            }
            lock (Lifetime) action();
        }

        private readonly Encoding encoding;
        private int opened = -1;  // the generation it was opened in; -1 once disposed

        /// <summary>encoding: the library's code page; by default DefaultEncoding().</summary>
        public Client(Encoding encoding = null)
        {
            this.encoding = encoding ?? DefaultEncoding();
            InTurn(() =>
            {
                openClients++;
                opened = generation;
                InUse();
            });
        }

        // The runtime may wait at exit for every thread that has run managed code, the center's
        // among them, and the center's thread ends only with Release: a host whose Main returns
        // without it must still end. 1: in use; 2: released, nothing used since.
        private static int inUse;

        internal static void InUse()
        {
            if (Interlocked.Exchange(ref inUse, 1) == 0)
                AppDomain.CurrentDomain.ProcessExit += (sender, e) =>
                {
                    if (Volatile.Read(ref inUse) == 1) Native.Release();
                };
        }

        public Encoding Encoding { get { return encoding; } }

        /// <summary>What the library converts with: on Windows the ANSI code page (GetACP; on
        /// .NET Core and .NET 5+ register CodePagesEncodingProvider first), elsewhere the codeset
        /// of the locale (nl_langinfo(CODESET)), UTF-8 when that is unknown. On Windows an
        /// unknown code page throws, since UTF-8 would be wrong there.</summary>
        public static Encoding DefaultEncoding()
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                return Encoding.GetEncoding(GetACP());
            try
            {
                string codeset = Marshal.PtrToStringAnsi(nl_langinfo(LinuxCodeset));
                if (codeset == "UTF-8" || string.IsNullOrEmpty(codeset)) return new UTF8Encoding(false);
                return Encoding.GetEncoding(codeset == "ANSI_X3.4-1968" ? "us-ascii" : codeset);
            }
            catch (Exception)
            {
                return new UTF8Encoding(false);
            }
        }

        private const int LinuxCodeset = 14; // glibc's CODESET item

        [DllImport("kernel32.dll")]
        private static extern int GetACP();

        [DllImport("libc")]
        private static extern IntPtr nl_langinfo(int item);

        /// <summary>Closes this Client; the last open one releases the library's adapter (in a
        /// handler: as Release says). Disposing a closed Client does nothing.</summary>
        public void Dispose()
        {
            InTurn(() =>
            {
                if (IsClosed) return;
                opened = -1;
                if (--openClients == 0) ReleaseNow();
            });
        }

        /// <summary>True once Dispose or Release has closed this Client.</summary>
        public bool IsClosed { get { return Volatile.Read(ref opened) != Volatile.Read(ref generation); } }

        /// <summary>Ends the library's adapter now, for the whole process, and closes every open
        /// Client; once it has returned no callback runs again and the handlers are let go. The
        /// next Client, registration or call builds a new adapter.
        /// In a handler that AddLocalMsg or ModifyMsgState calls, the release happens when that
        /// call returns (no handler is called from here on). In a handler of a notification of the
        /// center nothing happens: the library cannot release on the thread it would wait for (it
        /// logs one line), so the handlers and the adapter stay; hand the release to a thread of
        /// your own. A registration on another thread meanwhile lands after it.</summary>
        public static void Release()
        {
            InTurn(ReleaseNow);
        }

        private static void ReleaseNow()
        {
            Native.Release();
            if (Notifications.InsideCenterNotification) return;
            Notifications.Forget();
            Volatile.Write(ref inUse, 2);
            openClients = 0;
            Volatile.Write(ref generation, generation + 1);
        }

        // ---- Queries ----

        /// <summary>The document; QuenvarException for 1 (rejected, or too large) and 2.</summary>
        public string GetLatestMsgList(string parameters)
        {
            return Document("GetLatestMsgList", ListLatest, parameters);
        }

        /// <summary>One page of the list; QuenvarException for 1 (rejected, or too large) and 2.</summary>
        public string GetMsgList(string parameters)
        {
            return Document("GetMsgList", ListPage, parameters);
        }

        /// <summary>true and the center's answer (0), false when the center has none for these
        /// parameters (2); QuenvarException for 1 (rejected, or too large).</summary>
        public bool TryGetADPicture(string parameters, out string answer)
        {
            int code = Query(Picture, parameters, out answer);
            return Routine("GetADPicture", code);
        }

        public int GetUnreadMsgCount(string parameters)
        {
            int count = 0;
            Check("GetUnreadMsgCount", Native.GetUnreadMsgCount(Encode(parameters), ref count));
            return count;
        }

        // ---- Commands ----

        /// <summary>true: the reader opened; false: no such message (2).</summary>
        public bool OpenReader(string parameters)
        {
            return Routine("OpenReader", Native.OpenReader(Encode(parameters)));
        }

        /// <summary>true: switched; false: no such message (2).</summary>
        public bool SetContentRemind(string parameters)
        {
            return Routine("SetContentRemind", Native.SetContentRemind(Encode(parameters)));
        }

        /// <summary>true: deleted; false: nothing to delete (2).</summary>
        public bool DeleteContentMsg(string parameters)
        {
            return Routine("DeleteContentMsg", Native.DeleteContentMsg(Encode(parameters)));
        }

        public void DeleteAllMsg(string parameters) { Check("DeleteAllMsg", Native.DeleteAllMsg(Encode(parameters))); }
        public void TriggerGetData(string parameters) { Native.TriggerGetData(Encode(parameters)); }
        public void SetNetProxy(string parameters) { Native.SetNetProxy(Encode(parameters)); }

        /// <summary>0 (sent) or the center's own code (3 and above: see the center's
        /// documentation); QuenvarException for 1 (rejected) and 2 (no center).</summary>
        public int SendShortMsg(string parameters)
        {
            return CentersOwn("SendShortMsg", Native.SendShortMsg(Encode(parameters)));
        }

        /// <summary>0 (changed) or the center's own code; QuenvarException for 1 (rejected) and 2
        /// (no center). The state handler may run on this thread before it returns.</summary>
        public int ModifyMsgState(string account, string parameters)
        {
            byte[] a = Encode(account), p = Encode(parameters);
            return CentersOwn("ModifyMsgState", Notifications.Calling(() => Native.ModifyMsgState(IntPtr.Zero, a, p)));
        }

        /// <summary>Stores a local message; answers the text the library wrote back
        /// ("msgID=<id>"). Any length: the buffer is the text's size, at least AddLocalBufferSize.
        /// The new-message handler runs on this thread before it returns.</summary>
        public string AddLocalMsg(string parameters)
        {
            byte[] text = Encode(parameters ?? "");
            byte[] buffer = new byte[Math.Max(text.Length, ResultCode.AddLocalBufferSize)];
            Buffer.BlockCopy(text, 0, buffer, 0, text.Length);
            GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            try
            {
                IntPtr address = pin.AddrOfPinnedObject();
                Check("AddLocalMsg", Notifications.Calling(() => Native.AddLocalMsg(address)));
                return DecodeZ(buffer, encoding);
            }
            finally
            {
                pin.Free();
            }
        }

        // ---- Helpers ----

        private delegate int BufferCall(byte[] parameters, IntPtr buffer);
        private static readonly BufferCall ListLatest = Native.GetLatestMsgList;
        private static readonly BufferCall ListPage = Native.GetMsgList;
        private static readonly BufferCall Picture = Native.GetADPicture;

        private string Document(string export, BufferCall call, string parameters)
        {
            string text;
            Check(export, Query(call, parameters, out text));
            return text;
        }

        private int Query(BufferCall call, string parameters, out string text)
        {
            byte[] p = Encode(parameters);
            ResultBuffer buffer = ResultBuffer.Take();
            try
            {
                int code = call(p, buffer.Address);
                text = code == ResultCode.Ok ? DecodeZ(buffer.Bytes, encoding) : null;
                return code;
            }
            finally
            {
                ResultBuffer.Give(buffer);
            }
        }

        private byte[] Encode(string text)
        {
            // Every call passes its texts through here first.
            if (IsClosed) throw new ObjectDisposedException("Quenvar.Client");
            if (text == null) return null;
            byte[] bytes = new byte[encoding.GetByteCount(text) + 1];
            encoding.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        private static void Check(string export, int code)
        {
            if (code != ResultCode.Ok) throw new QuenvarException(export, code);
        }

        // 0 true, 2 false, anything else unexpected.
        private static bool Routine(string export, int code)
        {
            if (code == ResultCode.CenterFailed) return false;
            Check(export, code);
            return true;
        }

        private static int CentersOwn(string export, int code)
        {
            if (code == ResultCode.Rejected || code == ResultCode.CenterFailed || ResultCode.IsLibraryFailure(code))
                throw new QuenvarException(export, code);
            return code;
        }

        private static string DecodeZ(byte[] buffer, Encoding enc)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return enc.GetString(buffer, 0, n < 0 ? buffer.Length : n);
        }

        /// <summary>A pinned result buffer of ResultBufferSize bytes. A call borrows one and gives
        /// it back; the pool keeps a few, so a Client shared by many threads needs no lock around
        /// the call, and the runtime copies nothing in or out.</summary>
        private sealed class ResultBuffer
        {
            internal readonly byte[] Bytes = new byte[ResultCode.ResultBufferSize];
            internal readonly IntPtr Address;
            private GCHandle pin;

            private static readonly Stack<ResultBuffer> Pool = new Stack<ResultBuffer>();
            private static readonly int Kept = Math.Max(4, Math.Min(16, Environment.ProcessorCount));

            private ResultBuffer()
            {
                pin = GCHandle.Alloc(Bytes, GCHandleType.Pinned);
                Address = pin.AddrOfPinnedObject();
            }

            internal static ResultBuffer Take()
            {
                lock (Pool)
                {
                    if (Pool.Count > 0) return Pool.Pop();
                }
                return new ResultBuffer();
            }

            internal static void Give(ResultBuffer buffer)
            {
                lock (Pool)
                {
                    if (Pool.Count < Kept)
                    {
                        Pool.Push(buffer);
                        return;
                    }
                }
                buffer.pin.Free();
            }
        }
    }
}
