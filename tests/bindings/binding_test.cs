// The C# declarations driven against the real library and the bundled center, the way a C# host
// drives them: every export through the wrapper, notifications from the center's thread, and a
// full garbage collection between registering the callbacks and the first notification.
using System;
using System.Collections.Generic;
using System.Threading;
using Quenvar;

static class BindingTest
{
    const string Account = "taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;";
    static readonly object Gate = new object();
    static readonly List<string> News = new List<string>();   // "thread|account|taxpayer|json"
    static readonly List<string> States = new List<string>(); // "thread|text"
    static int mainThread;
    static int checks;

    static void Check(bool ok, string what)
    {
        if (!ok)
        {
            Console.WriteLine("FAIL: " + what);
            // Stop the center's thread first: Mono's exit waits for the threads it has seen.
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

    static void Register(Client client)
    {
        // Handlers only referenced by the wrapper: the collection below must not take them.
        client.RegisterNewMsgCallBack((account, taxpayer, json) =>
        {
            lock (Gate)
            {
                News.Add(Where() + "|" + account + "|" + taxpayer + "|" + json);
                Monitor.PulseAll(Gate);
            }
        });
        client.RegisterStateCallBack(text =>
        {
            lock (Gate)
            {
                States.Add(Where() + "|" + text);
                Monitor.PulseAll(Gate);
            }
        });
    }

    static int Main()
    {
        mainThread = Thread.CurrentThread.ManagedThreadId;
        Console.WriteLine("runtime " + Environment.Version + ", " + IntPtr.Size * 8 + "-bit, code page " + Client.DefaultEncoding().WebName);
        var client = new Client();
        Client.CallbackError += e => Console.WriteLine("handler threw: " + e);
        Register(client);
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
        Check(CodeOf(() => client.GetMsgList("pageNo=0;pageSize=1;" + Account)) == ResultCode.Rejected, "GetMsgList rejected: QuenvarException 1");
        string latest = client.GetLatestMsgList(Account + "count=5;processType=all;");
        Check(latest.Contains("\"ID\":1,") && latest.Contains("\"ID\":2,") && latest.Contains("\"total\":2"), "GetLatestMsgList");

        client.OpenReader("msgID=1;bizCode=TAX01;" + Account);
        string s = WaitFor(States, 1);
        Check(s == "center|[{\"ID\":1,\"BizCode\":\"TAX01\",\"State\":1,\"StateType\":1}]", "OpenReader: StateCallBack on the center's thread");

        client.ModifyMsgState("alice", "msgID=2;isHandle=1;");
        // The echo and the center's report come from two threads, in either order.
        WaitFor(States, 3);
        List<string> both;
        lock (Gate) both = States.GetRange(1, 2);
        Check(both.Contains("caller|msgID=2;isHandle=1;"), "ModifyMsgState: echo on the calling thread");
        Check(both.Contains("center|[{\"ID\":2,\"BizCode\":\"POL01\",\"State\":1,\"StateType\":2}]"), "ModifyMsgState: change from the center's thread");
        Check(CodeOf(() => client.ModifyMsgState("alice", "msgID=99;isRead=1;")) == 5, "ModifyMsgState: the center's own code 5");

        client.SetContentRemind(Account + "msgID=1;needRemind=1;");
        Check(true, "SetContentRemind");

        string back = client.AddLocalMsg(Account + "title=本地消息;bizCode=LOC01;");
        Check(back == "msgID=3", "AddLocalMsg wrote back " + back);
        n = WaitFor(News, 2);
        Check(n != null && n.StartsWith("caller|alice|91440300MA5TEST001|") && n.Contains("本地消息"), "AddLocalMsg: NewMsgCallBack on the calling thread");
        Check(CodeOf(() => client.AddLocalMsg("personAccount=alice;")) == ResultCode.Rejected, "AddLocalMsg rejected");

        Check(client.GetADPicture("softcode=QVTEST;personAccount=alice;token=t;origin=1;") == "{\"picture\":\"banner.png\"}", "GetADPicture");
        client.SendShortMsg("mobile=13800138000;content=hi;token=t;object=o;");
        Check(CodeOf(() => client.SendShortMsg("mobile=1;content=hi;token=t;object=o;")) == 3, "SendShortMsg: the center's own code 3");
        Check(CodeOf(() => client.SendShortMsg("mobile=13800138000;")) == ResultCode.Rejected, "SendShortMsg rejected");
        client.SetNetProxy("proxy=127.0.0.1:8080;");
        Check(true, "SetNetProxy");

        Check(client.GetUnreadMsgCount(Account) == 2, "GetUnreadMsgCount after reading one and adding one");
        client.DeleteContentMsg("msgID=3;" + Account);
        Check(CodeOf(() => client.DeleteContentMsg("msgID=3;" + Account)) == ResultCode.CenterFailed, "DeleteContentMsg, then refused");
        client.DeleteAllMsg(Account);
        Check(client.GetUnreadMsgCount(Account) == 0, "DeleteAllMsg");

        client.RemoveMsgCallBack();
        client.Release();
        Check(true, "RemoveMsgCallBack, Release");
        // A new adapter after Release, without callbacks.
        Check(client.GetUnreadMsgCount(Account) == 0, "a new adapter after Release");
        client.Release();
        Console.WriteLine("PASS: " + checks + " checks");
        return 0;
    }
}
