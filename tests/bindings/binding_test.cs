// The C# declarations driven against the real library and the bundled center, the way a C# host
// drives them: every export through the wrapper, notifications from the center's thread, and a
// full garbage collection between registering the callbacks and the first notification. Run once
// under a UTF-8 locale and once under a GBK one; the first run also prints the per-call cost.
//
//   binding_test.exe [bench]        (binding_test.exe exit: returns from Main without Release)
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Quenvar;

static class BindingTest
{
    const string Account = "taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;";
    const string Picture = "softcode=QVTEST;personAccount=alice;token=t;origin=1;";
    static readonly object Gate = new object();
    static readonly List<string> News = new List<string>();   // "thread|account|taxpayer|json"
    static readonly List<string> States = new List<string>(); // "thread|text"
    static int mainThread;
    static int checks;
    // The folder of the library and the bundled center, whose logs the test reads.
    static readonly string LibDir = Environment.GetEnvironmentVariable("QV_BINDING_LIB_DIR") ?? ".";
    const string Ignored = "ignored: called inside a notification of the center";

    static void Check(bool ok, string what)
    {
        if (!ok)
        {
            Console.WriteLine("FAIL: " + what);
            // Stop the center's thread first.
            Native.Release();
            Environment.Exit(1);
        }
        checks++;
        Console.WriteLine("ok " + what);
    }

    static string Where()
    {
        return Thread.CurrentThread.ManagedThreadId == mainThread ? "caller" : "center";
    }

    // Waits, bounded, until `list` holds `count` entries; the entry at count-1 or null.
    static string WaitFor(List<string> list, int count)
    {
        DateTime end = DateTime.UtcNow.AddSeconds(10);
        lock (Gate)
        {
            while (list.Count < count)
            {
                TimeSpan left = end - DateTime.UtcNow;
                if (left <= TimeSpan.Zero) return null;
                Monitor.Wait(Gate, left);
            }
            return list[count - 1];
        }
    }

    static int Count(List<string> list)
    {
        lock (Gate) return list.Count;
    }

    static int CodeOf(Action call)
    {
        try
        {
            call();
            return 0;
        }
        catch (QuenvarException e)
        {
            return e.Code;
        }
    }

    static void OnNew(string account, string taxpayer, string json)
    {
        lock (Gate)
        {
            News.Add(Where() + "|" + account + "|" + taxpayer + "|" + json);
            Monitor.PulseAll(Gate);
        }
    }

    static void Register()
    {
        // A lambda only the wrapper references: the collection below must not take it.
        string tag = "";
        Notifications.RegisterNewMsgCallBack((account, taxpayer, json) => OnNew(account + tag, taxpayer, json));
        Notifications.RegisterStateCallBack(text =>
        {
            lock (Gate)
            {
                States.Add(Where() + "|" + text);
                Monitor.PulseAll(Gate);
            }
        });
    }

    static double MillisecondsPerCall(int calls, Action call)
    {
        call();
        Stopwatch watch = Stopwatch.StartNew();
        for (int i = 0; i < calls; i++) call();
        return watch.Elapsed.TotalMilliseconds / calls;
    }

    // What a call costs through the wrapper beside the bare export into one pinned buffer. Figures
    // only: this machine may be busy.
    static void Benchmark(Client client)
    {
        byte[] buffer = new byte[ResultCode.ResultBufferSize];
        GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
        IntPtr address = pin.AddrOfPinnedObject();
        byte[] picture = Encoding.UTF8.GetBytes(Picture + "\0");
        string pageText = "pageNo=1;pageSize=20;" + Account;
        byte[] page = Encoding.UTF8.GetBytes(pageText + "\0");
        string answer;
        Console.WriteLine("bench GetADPicture: wrapper {0:F4} ms/call, bare {1:F4} ms/call (500 calls)",
                          MillisecondsPerCall(500, () => client.TryGetADPicture(Picture, out answer)),
                          MillisecondsPerCall(500, () => Native.GetADPicture(picture, address)));
        Console.WriteLine("bench GetMsgList:   wrapper {0:F4} ms/call, bare {1:F4} ms/call (500 calls)",
                          MillisecondsPerCall(500, () => client.GetMsgList(pageText)),
                          MillisecondsPerCall(500, () => Native.GetMsgList(page, address)));
        pin.Free();
        foreach (bool shared in new[] { true, false })
        {
            Stopwatch watch = Stopwatch.StartNew();
            RunThreads(8, t =>
            {
                Client own = shared ? null : new Client();
                Client c = own ?? client;
                for (int i = 0; i < 2000; i++) c.GetMsgList(pageText);
                if (own != null) own.Dispose();
            });
            Console.WriteLine("bench 8 threads x 2,000 GetMsgList, {0}: {1:F2} s",
                              shared ? "one shared Client" : "a Client per thread", watch.Elapsed.TotalSeconds);
        }
    }

    static void RunThreads(int count, Action<int> body)
    {
        var threads = new Thread[count];
        for (int t = 0; t < count; t++)
        {
            int index = t;
            threads[t] = new Thread(() => body(index));
            threads[t].Start();
        }
        foreach (Thread t in threads) t.Join();
    }

    // A host that forgets Release and Dispose, and whose handler releases in a notification of
    // the center, where the library does not: Main returns while the center's thread runs and has
    // called a handler. The process must still end (the runner bounds it).
    static int ForgetfulMain()
    {
        var client = new Client();
        Register();
        Notifications.RegisterNewMsgCallBack((account, taxpayer, json) =>
        {
            Client.Release();
            OnNew(account, taxpayer, json);
        });
        client.TriggerGetData(Account + "areaCode=440300;");
        Console.WriteLine(WaitFor(News, 1) != null ? "exit: notified, returning without Release" : "exit: no notification");
        return 0;
    }

    // Lines of the library's or the bundled center's log that hold `piece`.
    static int LogCount(string name, string piece)
    {
        string path = Path.Combine(LibDir, name);
        if (!File.Exists(path)) return 0;
        int n = 0;
        using (var log = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        using (var reader = new StreamReader(log, Encoding.UTF8))
        {
            string line;
            while ((line = reader.ReadLine()) != null)
                if (line.Contains(piece)) n++;
        }
        return n;
    }

    // call() on a thread of its own; one that does not return in time is a deadlock, and the
    // process ends at once (an orderly exit would wait for it too). The thread's id.
    static int Bounded(string what, Action call)
    {
        var thread = new Thread(() => call()) { IsBackground = true };
        thread.Start();
        if (!thread.Join(20000))
        {
            Console.WriteLine("FAIL: " + what + " did not return within 20 s");
            Console.Out.Flush();
            Environment.FailFast(what + " deadlocked");
        }
        return thread.ManagedThreadId;
    }

    sealed class Probe
    {
        internal string Place;
        internal Action Act;
    }

    // Client.Release, disposing the last Client, RemoveMsgCallBack and clearing the handler, each
    // called by the new-message handler: in a notification of the center (the library does not
    // release or remove there: one log line), inside AddLocalMsg on the calling thread (carried
    // out when AddLocalMsg returns), and in a notification while another thread releases. Each
    // returns in the handler, and the next call works.
    static void InsideHandlers()
    {
        Probe armed = null;
        int acted = 0, seen = 0;
        Client client = null;
        var entered = new ManualResetEvent(false);
        var releasing = new ManualResetEvent(false);
        NewMessagesHandler handler = (a, t, j) =>
        {
            Probe p;
            lock (Gate)
            {
                p = armed;
                armed = null;
                if (p == null)
                {
                    seen++;
                    return;
                }
            }
            if (p.Place == "racing")
            {
                entered.Set();
                releasing.WaitOne(10000);
                Thread.Sleep(200); // the release is under way, waiting for this notification to return
            }
            p.Act();
            lock (Gate)
            {
                acted = Thread.CurrentThread.ManagedThreadId;
                Monitor.PulseAll(Gate);
            }
        };
        // name, the call, whether it releases, whether it reaches the library
        var actions = new[]
        {
            Tuple.Create("Client.Release", (Action)(() => Client.Release()), true, true),
            Tuple.Create("disposing the last Client", (Action)(() => client.Dispose()), true, true),
            Tuple.Create("Notifications.RemoveMsgCallBack", (Action)(() => Notifications.RemoveMsgCallBack()), false, true),
            Tuple.Create("clearing the handler", (Action)(() => Notifications.RegisterNewMsgCallBack(null)), false, false),
        };
        var places = new[]
        {
            Tuple.Create("center", "a notification of the center"),
            Tuple.Create("caller", "AddLocalMsg's callback"),
            Tuple.Create("racing", "a notification during a release"),
        };
        foreach (var place in places)
        {
            foreach (var action in actions)
            {
                string what = action.Item1 + " in " + place.Item2;
                bool released = place.Item1 == "racing" || (place.Item1 == "caller" && action.Item3);
                bool ignored = place.Item1 != "caller" && action.Item4;
                bool kept = action.Item4 && !released;
                client = new Client();
                Notifications.RegisterNewMsgCallBack(handler);
                entered.Reset();
                releasing.Reset();
                int releasedBefore = LogCount("Halvorne.log", "center released"), ignoredBefore = LogCount("Quenvar.log", Ignored);
                int caller = mainThread;
                lock (Gate)
                {
                    acted = 0;
                    armed = new Probe { Place = place.Item1, Act = action.Item2 };
                }
                if (place.Item1 == "caller")
                {
                    string back = null;
                    caller = Bounded(what, () => back = client.AddLocalMsg(Account + "title=in;"));
                    Check(back != null && back.StartsWith("msgID="), what + ": AddLocalMsg still answers " + back);
                }
                else
                {
                    client.TriggerGetData(Account + "areaCode=440300;");
                    if (place.Item1 == "racing")
                    {
                        entered.WaitOne(10000);
                        releasing.Set();
                        Bounded("Client.Release on another thread", () => Client.Release());
                    }
                }
                lock (Gate)
                {
                    DateTime end = DateTime.UtcNow.AddSeconds(20);
                    while (acted == 0 && DateTime.UtcNow < end) Monitor.Wait(Gate, TimeSpan.FromMilliseconds(100));
                }
                if (acted == 0)
                {
                    Console.WriteLine("FAIL: " + what + " did not return in the handler");
                    Console.Out.Flush();
                    Environment.FailFast(what + " did not return");
                }
                Check((acted == caller) == (place.Item1 == "caller"), what + ": returns in the handler");
                Check(LogCount("Halvorne.log", "center released") - releasedBefore == (released ? 1 : 0) &&
                      LogCount("Quenvar.log", Ignored) - ignoredBefore == (ignored ? 1 : 0),
                      what + ": " + (released ? "released" : "not released") + (ignored ? ", one log line" : ""));
                using (var after = new Client())
                {
                    int seenBefore;
                    lock (Gate) seenBefore = seen;
                    bool works = after.AddLocalMsg(Account + "title=after;").StartsWith("msgID=") && after.GetUnreadMsgCount(Account) >= 1;
                    lock (Gate) works = works && seen - seenBefore == (kept ? 1 : 0);
                    Check(works, what + ": the next call works, the handler " + (kept ? "kept" : "gone"));
                    client.Dispose();
                }
                Client.Release();
            }
        }
    }

    // Client.Release closes every open Client: a call on one is refused, and disposing it
    // afterwards releases nothing more.
    static void OneLifetime()
    {
        var client = new Client();
        client.GetUnreadMsgCount(Account);
        int released = LogCount("Halvorne.log", "center released");
        Client.Release();
        bool refused = false;
        try
        {
            client.GetUnreadMsgCount(Account);
        }
        catch (ObjectDisposedException)
        {
            refused = true;
        }
        Check(refused, "a call on a Client that Client.Release closed is refused");
        Check(client.IsClosed, "Client.Release closed the open Client");
        client.Dispose();
        Check(LogCount("Halvorne.log", "center released") == released + 1,
              "Client.Release and then disposing the last Client release once");
    }

    static int Main(string[] args)
    {
        mainThread = Thread.CurrentThread.ManagedThreadId;
        if (args.Length > 0 && args[0] == "exit") return ForgetfulMain();
        bool utf8 = Client.DefaultEncoding().CodePage == 65001;
        Console.WriteLine("runtime " + Environment.Version + ", " + IntPtr.Size * 8 + "-bit, code page " + Client.DefaultEncoding().WebName);
        var client = new Client();
        Check(client.Encoding.CodePage == (utf8 ? 65001 : 936), "the default encoding is the locale's codeset");
        var failures = new List<Exception>();
        Notifications.CallbackError += e =>
        {
            lock (failures) failures.Add(e);
        };
        Register();
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();

        client.TriggerGetData(Account + "areaCode=440300;");
        string n = WaitFor(News, 1);
        Check(n != null && n.StartsWith("center|alice|91440300MA5TEST001|"), "TriggerGetData: NewMsgCallBack on the center's thread after GC.Collect");
        Check(n.Contains("\"total\":2") && n.Contains("增值税申报提醒"), "new-message JSON decoded from the code page");

        Check(client.GetUnreadMsgCount(Account) == 2, "GetUnreadMsgCount");
        string page = client.GetMsgList("pageNo=1;pageSize=1;" + Account);
        Check(page.StartsWith("{\"msgList\":[{\"ID\":2,\"title\":\"增值税申报提醒\"") && page.EndsWith("\"total\":2}"), "GetMsgList");
        string latest = client.GetLatestMsgList(Account + "count=5;processType=all;");
        Check(latest.Contains("\"ID\":1,") && latest.Contains("\"ID\":2,") && latest.Contains("\"total\":2"), "GetLatestMsgList");

        // Routine outcomes are values; what a host does not expect throws.
        string answer;
        Check(client.TryGetADPicture(Picture, out answer) && answer == "{\"picture\":\"banner.png\"}", "GetADPicture: the answer");
        Check(!client.TryGetADPicture("softcode=NONE;personAccount=alice;token=t;origin=1;", out answer) && answer == null, "GetADPicture: no picture is false");
        Check(!client.OpenReader("msgID=99;bizCode=TAX01;" + Account), "OpenReader: an unknown message is false");
        Check(!client.SetContentRemind(Account + "msgID=99;needRemind=1;"), "SetContentRemind: an unknown message is false");
        Check(client.SetContentRemind(Account + "msgID=1;needRemind=1;"), "SetContentRemind: true");
        Check(client.ModifyMsgState("alice", "msgID=99;isRead=1;") == 5 && client.ModifyMsgState("alice", "msgID=x;") == 3 &&
              client.ModifyMsgState("alice", "msgID=1;") == 4, "ModifyMsgState: the center's own codes 5, 3, 4 as values");
        Check(client.SendShortMsg("mobile=1;content=hi;token=t;object=o;") == 3 &&
              client.SendShortMsg("mobile=13800138000;content=" + new string('x', 501) + ";token=t;object=o;") == 4, "SendShortMsg: the center's own codes 3, 4 as values");
        Check(client.SendShortMsg("mobile=13800138000;content=hi;token=t;object=o;") == 0, "SendShortMsg: 0");
        var unexpected = new[]
        {
            CodeOf(() => client.GetMsgList("pageNo=0;pageSize=1;" + Account)),
            CodeOf(() => client.TryGetADPicture("softcode=QVTEST;", out answer)),
            CodeOf(() => client.OpenReader("msgID=0;bizCode=TAX01;")),
            CodeOf(() => client.ModifyMsgState("alice", "")),
            CodeOf(() => client.SendShortMsg("mobile=13800138000;")),
            CodeOf(() => client.AddLocalMsg("personAccount=alice;")),
            CodeOf(() => client.GetLatestMsgList(Account + "count=5;processType=;")),
        };
        Check(string.Join(",", unexpected) == "1,1,1,1,1,1,1", "rejected parameters throw QuenvarException 1: " + string.Join(",", unexpected));

        client.OpenReader("msgID=1;bizCode=TAX01;" + Account);
        string s = WaitFor(States, 1);
        Check(s == "center|[{\"ID\":1,\"BizCode\":\"TAX01\",\"State\":1,\"StateType\":1}]", "OpenReader: StateCallBack on the center's thread");
        Check(client.ModifyMsgState("alice", "msgID=2;isHandle=1;") == 0, "ModifyMsgState: 0");
        // The echo and the center's report come from two threads, in either order.
        WaitFor(States, 3);
        List<string> both;
        lock (Gate) both = States.GetRange(1, 2);
        Check(both.Contains("caller|msgID=2;isHandle=1;"), "ModifyMsgState: echo on the calling thread");
        Check(both.Contains("center|[{\"ID\":2,\"BizCode\":\"POL01\",\"State\":1,\"StateType\":2}]"), "ModifyMsgState: change from the center's thread");

        string back = client.AddLocalMsg(Account + "title=本地消息;bizCode=LOC01;");
        Check(back == "msgID=3", "AddLocalMsg wrote back " + back);
        n = WaitFor(News, 2);
        Check(n != null && n.StartsWith("caller|alice|91440300MA5TEST001|") && n.Contains("本地消息"), "AddLocalMsg: NewMsgCallBack on the calling thread");
        // A text far beyond the least buffer size, with characters of two bytes or more.
        string big = new string('税', 1700);
        back = client.AddLocalMsg(Account + "title=" + big + ";bizCode=BIG01;");
        Check(back == "msgID=4", "AddLocalMsg: a 5 KB text");
        Check(client.GetMsgList("pageNo=1;pageSize=1;" + Account).Contains("\"title\":\"" + big + "\""), "AddLocalMsg: the 5 KB title stored intact");

        // In a GBK locale each of these characters is two bytes, in UTF-8 three.
        Check(client.SendShortMsg("mobile=13800138000;content=" + new string('税', 400) + ";token=t;object=o;") == 0, "SendShortMsg: 400 Chinese characters arrive as 400");
        string local = "本地" + (utf8 ? "😀" : "");
        Check(client.AddLocalMsg(Account + "title=" + local + ";bizCode=LOC02;") == "msgID=5" &&
              client.GetMsgList("pageNo=1;pageSize=1;" + Account).Contains("\"title\":\"" + local + "\""), "a title round-trips in the Client's encoding");

        // One shared Client on eight threads, each checking its own answers.
        int wrong = 0;
        RunThreads(8, t =>
        {
            for (int i = 0; i < 200; i++)
            {
                string text;
                bool ok = t % 2 == 0 ? client.TryGetADPicture(Picture, out text) && text == "{\"picture\":\"banner.png\"}"
                                     : client.GetMsgList("pageNo=" + (i % 5 + 1) + ";pageSize=1;" + Account).Contains("\"total\":5}");
                if (!ok) Interlocked.Increment(ref wrong);
            }
        });
        Check(wrong == 0, "one Client shared by 8 threads: every answer its own");

        // The handlers belong to the process: a second Client's calls reach the one handler, and
        // a registration replaces it for every Client; null means none.
        int before = Count(News);
        using (var second = new Client())
        {
            second.AddLocalMsg(Account + "title=second;");
            Check(Count(News) == before + 1 && WaitFor(News, before + 1).Contains("second"), "a second Client: the process's handler is called");
            int replaced = 0;
            Notifications.RegisterNewMsgCallBack((a, t, j) => Interlocked.Increment(ref replaced));
            client.AddLocalMsg(Account + "title=first;");
            Check(replaced == 1 && Count(News) == before + 1, "registering again replaces the handler for every Client");
            Notifications.RegisterNewMsgCallBack(null);
            Notifications.RegisterStateCallBack(null);
            client.AddLocalMsg(Account + "title=none;");
            client.ModifyMsgState("alice", "msgID=1;isHandle=1;");
            Check(replaced == 1 && Count(News) == before + 1, "a null handler: no callback, no exception");
        }
        Check(client.GetUnreadMsgCount(Account) > 0, "disposing one of two Clients leaves the adapter");

        if (args.Length > 0 && args[0] == "bench") Benchmark(client);

        client.DeleteAllMsg(Account);
        Check(!client.DeleteContentMsg("msgID=3;" + Account), "DeleteContentMsg: nothing to delete is false");
        Check(client.GetUnreadMsgCount(Account) == 0, "DeleteAllMsg");
        client.SetNetProxy("proxy=127.0.0.1:8080;");
        Notifications.RemoveMsgCallBack();

        // Disposing the last Client releases the adapter: the next one starts without the feed's
        // read states and without handlers.
        Register();
        client.Dispose();
        client.Dispose();
        int afterRelease = Count(News);
        using (var fresh = new Client())
        {
            fresh.AddLocalMsg(Account + "title=after;");
            Check(Count(News) == afterRelease, "Dispose of the last Client released the adapter: no handler");
        }
        OneLifetime();
        InsideHandlers();
        lock (failures) Check(failures.Count == 0, "no handler threw: " + string.Join("; ", failures));
        Console.WriteLine("PASS: " + checks + " checks");
        return 0;
    }
}
