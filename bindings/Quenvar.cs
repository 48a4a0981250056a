// C# declarations of the Quenvar host API (Quenvar.dll on 32-bit Windows, libQuenvar.so on Linux
// under Mono or .NET), and a small wrapper on top of them.
//
// Quenvar.Native holds the seventeen exports exactly as the library exports them: stdcall, narrow
// text in the calling thread's ANSI code page, byte[] buffers of the sizes the library assumes.
// Quenvar.Client owns those buffers, decodes the code page, turns result codes into
// QuenvarException and keeps the registered callback delegates alive.
//
// Text: CharSet.Ansi marshals a string in the system's ANSI code page on Windows and as UTF-8 under
// Mono and .NET on Linux. Run a Linux host under a UTF-8 locale (e.g. LC_ALL=C.UTF-8): under
// LANG=C the library converts to ASCII and every other character becomes '?'.
using System;
using System.Runtime.InteropServices;
using System.Text;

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
        public const int AddLocalBufferSize = 1024;  // AddLocalMsg writes "msgID=..." into its text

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
            if ((code & unchecked((int)0xFFFF0000)) == Win32Base)
                return "library failure: code-page conversion, system error " + (code & 0xFFFF);
            return "the center's own result " + code;
        }
    }

    /// <summary>The callback types. The texts live only during the call: copy what you keep.
    /// Delegates passed to the library must stay referenced while they are registered.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall, CharSet = CharSet.Ansi)]
    public delegate void NewMsgCallBack(IntPtr personAccount, IntPtr taxpayerNo, IntPtr json);

    [UnmanagedFunctionPointer(CallingConvention.StdCall, CharSet = CharSet.Ansi)]
    public delegate void StateCallBack(IntPtr text);

    /// <summary>The seventeen exports, in ordinal order.</summary>
    public static class Native
    {
        // "Quenvar" is Quenvar.dll on Windows and libQuenvar.so on Linux (Mono and .NET add the
        // prefix and suffix); the library must be on the loader's search path.
        public const string Library = "Quenvar";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int GetLatestMsgList(string parameters, [Out] byte[] buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int GetMsgList(string parameters, [Out] byte[] buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void RegisterNewMsgCallBack(NewMsgCallBack callback);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int GetUnreadMsgCount(string parameters, ref int count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int OpenReader(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int DeleteContentMsg(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int DeleteAllMsg(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void Release();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int GetADPicture(string parameters, [Out] byte[] buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int SendShortMsg(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void RemoveMsgCallBack();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void TriggerGetData(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void SetNetProxy(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int SetContentRemind(string parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void RegisterStateCallBack(StateCallBack callback);

        // The library overwrites the text with "msgID=<id>": pass a zero-terminated text in a
        // buffer of at least AddLocalBufferSize bytes.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int AddLocalMsg([In, Out] byte[] parameters);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ModifyMsgState(IntPtr reserved, string account, string parameters);
    }

    /// <summary>A non-zero result code of an export.</summary>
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

    /// <summary>The host API with owned buffers, decoded text and exceptions.
    ///
    /// The library is one per process, so the delegates it holds are kept in static fields: they
    /// stay alive from registration until Release (or until another registration replaces them).
    /// Handlers run on the center's notification thread, or on the calling thread inside
    /// AddLocalMsg and ModifyMsgState, possibly at the same time: synchronise what they touch, and
    /// do not block in them. An exception thrown by a handler is caught (it must not reach the
    /// library) and handed to CallbackError.</summary>
    public sealed class Client
    {
        private static readonly object Gate = new object();
        private static NewMsgCallBack heldNewMsg;  // the delegates the library holds
        private static StateCallBack heldState;
        private static volatile NewMessagesHandler newMessages;
        private static volatile StateHandler stateChanged;
        private static volatile Encoding callbackEncoding = new UTF8Encoding(false);

        private readonly Encoding encoding;
        private readonly byte[] resultBuffer = new byte[ResultCode.ResultBufferSize];
        private readonly byte[] addLocalBuffer = new byte[ResultCode.AddLocalBufferSize];

        /// <summary>Raised with an exception a handler threw.</summary>
        public static event Action<Exception> CallbackError;

        /// <summary>encoding: the calling thread's ANSI code page; by default the system's ANSI
        /// code page on Windows (on .NET Core register CodePagesEncodingProvider first) and
        /// UTF-8 elsewhere, which is what CharSet.Ansi marshals.</summary>
        public Client(Encoding encoding = null)
        {
            this.encoding = encoding ?? DefaultEncoding();
        }

        public Encoding Encoding { get { return encoding; } }

        public static Encoding DefaultEncoding()
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                return Encoding.GetEncoding(GetACP());
            return new UTF8Encoding(false);
        }

        [DllImport("kernel32.dll")]
        private static extern int GetACP();

        // ---- Callbacks ----

        public void RegisterNewMsgCallBack(NewMessagesHandler handler)
        {
            if (handler == null) throw new ArgumentNullException("handler");
            lock (Gate)
            {
                newMessages = handler;
                callbackEncoding = encoding;
                if (heldNewMsg == null)
                {
                    heldNewMsg = (a, t, j) => Dispatch(() =>
                    {
                        NewMessagesHandler h = newMessages;
                        Encoding enc = callbackEncoding;
                        if (h != null) h(Decode(a, enc), Decode(t, enc), Decode(j, enc));
                    });
                }
                Native.RegisterNewMsgCallBack(heldNewMsg);
            }
        }

        public void RegisterStateCallBack(StateHandler handler)
        {
            if (handler == null) throw new ArgumentNullException("handler");
            lock (Gate)
            {
                stateChanged = handler;
                callbackEncoding = encoding;
                if (heldState == null)
                {
                    heldState = t => Dispatch(() =>
                    {
                        StateHandler h = stateChanged;
                        if (h != null) h(Decode(t, callbackEncoding));
                    });
                }
                Native.RegisterStateCallBack(heldState);
            }
        }

        /// <summary>Withdraws the new-message callback from the center. The library keeps the
        /// function pointers until Release, so the delegates stay referenced.</summary>
        public void RemoveMsgCallBack()
        {
            Native.RemoveMsgCallBack();
        }

        /// <summary>Ends the adapter; once it has returned no callback runs again, so the
        /// delegates are let go. Never call it from inside a handler.</summary>
        public void Release()
        {
            lock (Gate)
            {
                Native.Release();
                heldNewMsg = null;
                heldState = null;
                newMessages = null;
                stateChanged = null;
            }
        }

        // ---- Queries ----

        public string GetLatestMsgList(string parameters)
        {
            return Query("GetLatestMsgList", b => Native.GetLatestMsgList(parameters, b));
        }

        public string GetMsgList(string parameters)
        {
            return Query("GetMsgList", b => Native.GetMsgList(parameters, b));
        }

        public string GetADPicture(string parameters)
        {
            return Query("GetADPicture", b => Native.GetADPicture(parameters, b));
        }

        public int GetUnreadMsgCount(string parameters)
        {
            int count = 0;
            Check("GetUnreadMsgCount", Native.GetUnreadMsgCount(parameters, ref count));
            return count;
        }

        // ---- Commands ----

        public void OpenReader(string parameters) { Check("OpenReader", Native.OpenReader(parameters)); }
        public void DeleteContentMsg(string parameters) { Check("DeleteContentMsg", Native.DeleteContentMsg(parameters)); }
        public void DeleteAllMsg(string parameters) { Check("DeleteAllMsg", Native.DeleteAllMsg(parameters)); }
        public void SetContentRemind(string parameters) { Check("SetContentRemind", Native.SetContentRemind(parameters)); }
        public void SendShortMsg(string parameters) { Check("SendShortMsg", Native.SendShortMsg(parameters)); }
        public void TriggerGetData(string parameters) { Native.TriggerGetData(parameters); }
        public void SetNetProxy(string parameters) { Native.SetNetProxy(parameters); }

        public void ModifyMsgState(string account, string parameters)
        {
            Check("ModifyMsgState", Native.ModifyMsgState(IntPtr.Zero, account, parameters));
        }

        /// <summary>Stores a local message; answers the text the library wrote back
        /// ("msgID=<id>").</summary>
        public string AddLocalMsg(string parameters)
        {
            byte[] text = encoding.GetBytes(parameters ?? "");
            if (text.Length >= addLocalBuffer.Length)
                throw new ArgumentException("AddLocalMsg takes at most " + (addLocalBuffer.Length - 1) + " bytes");
            lock (addLocalBuffer)
            {
                Array.Clear(addLocalBuffer, 0, addLocalBuffer.Length);
                Buffer.BlockCopy(text, 0, addLocalBuffer, 0, text.Length);
                Check("AddLocalMsg", Native.AddLocalMsg(addLocalBuffer));
                return DecodeZ(addLocalBuffer, encoding);
            }
        }

        // ---- Helpers ----

        // One result buffer per client, so calls from a handler and from the host's own thread
        // take turns.
        private string Query(string export, Func<byte[], int> call)
        {
            lock (resultBuffer)
            {
                resultBuffer[0] = 0;
                Check(export, call(resultBuffer));
                return DecodeZ(resultBuffer, encoding);
            }
        }

        private static void Check(string export, int code)
        {
            if (code != ResultCode.Ok) throw new QuenvarException(export, code);
        }

        private static string DecodeZ(byte[] buffer, Encoding enc)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return enc.GetString(buffer, 0, n < 0 ? buffer.Length : n);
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
        }
    }
}
