"""The Python declarations driven against the real library and the bundled center, the way a
Python host drives them: every export through the wrapper, notifications from the center's
thread. Run once under a UTF-8 locale and once under a GBK one; the first run also prints the
per-call cost. Usage: binding_test.py BINDINGS_DIR LIBRARY_PATH [bench|exit]"""

import ctypes
import gc
import os
import sys
import threading
import time

sys.path.insert(0, sys.argv[1])
import quenvar  # noqa: E402  pylint: disable=wrong-import-position

ACCOUNT = "taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;"
PICTURE = "softcode=QVTEST;personAccount=alice;token=t;origin=1;"
MODE = sys.argv[3] if len(sys.argv) > 3 else ""
cond = threading.Condition()
news, states = [], []
main_thread = threading.get_ident()
checks = 0
LIB_DIR = os.path.dirname(os.path.abspath(sys.argv[2]))
IGNORED = "ignored: called inside a notification of the center"


def check(ok, what):
    global checks
    if not ok:
        print("FAIL:", what, flush=True)
        sys.exit(1)
    checks += 1
    print("ok", what, flush=True)


def where():
    return "caller" if threading.get_ident() == main_thread else "center"


def wait_for(items, count):
    """Bounded wait until `items` holds `count` entries; the entry at count-1, or None."""
    with cond:
        cond.wait_for(lambda: len(items) >= count, timeout=10)
        return items[count - 1] if len(items) >= count else None


def count_of(items):
    with cond:
        return len(items)


def code_of(call):
    try:
        call()
        return 0
    except quenvar.QuenvarError as error:
        return error.code


def on_new(account, taxpayer, text):
    with cond:
        news.append("%s|%s|%s|%s" % (where(), account, taxpayer, text))
        cond.notify_all()


def on_state(text):
    with cond:
        states.append("%s|%s" % (where(), text))
        cond.notify_all()


def register(lib):
    quenvar.register_new_msg_callback(lib, on_new)
    quenvar.register_state_callback(lib, on_state)


def run_threads(count, body):
    threads = [threading.Thread(target=body, args=(t,)) for t in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def per_call(calls, call):
    call()
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - start) * 1000 / calls


def benchmark(lib, client):
    """What a call costs through the wrapper beside the bare export into one buffer. Figures
    only: this machine may be busy."""
    buffer = ctypes.create_string_buffer(quenvar.RESULT_BUFFER_SIZE)
    picture = PICTURE.encode()
    page_text = "pageNo=1;pageSize=20;" + ACCOUNT
    page = page_text.encode()
    print("bench GetADPicture: wrapper %.4f ms/call, bare %.4f ms/call (500 calls)" % (
        per_call(500, lambda: client.get_ad_picture(PICTURE)),
        per_call(500, lambda: lib.GetADPicture(picture, buffer))))
    print("bench GetMsgList:   wrapper %.4f ms/call, bare %.4f ms/call (500 calls)" % (
        per_call(500, lambda: client.get_msg_list(page_text)),
        per_call(500, lambda: lib.GetMsgList(page, buffer))))
    for shared in (True, False):
        def body(_):
            own = None if shared else quenvar.Client(lib)
            for _ in range(2000):
                (own or client).get_msg_list(page_text)
            if own:
                own.close()
        start = time.perf_counter()
        run_threads(8, body)
        print("bench 8 threads x 2,000 GetMsgList, %s: %.2f s" % (
            "one shared Client" if shared else "a Client per thread", time.perf_counter() - start))


def forgetful(lib):
    """A host that forgets release(), and whose handler releases in a notification of the center,
    where the library does not: the program ends while the center's thread runs and has called a
    handler. The process must still end (the runner bounds it)."""
    client = quenvar.Client(lib)
    register(lib)
    quenvar.register_new_msg_callback(lib, lambda *texts: (quenvar.release(lib), on_new(*texts)))
    client.trigger_get_data(ACCOUNT + "areaCode=440300;")
    print("exit: notified, returning without release" if wait_for(news, 1)
          else "exit: no notification", flush=True)


def log_count(name, piece):
    """Lines of the library's or the bundled center's log (beside the library) that hold piece."""
    try:
        with open(os.path.join(LIB_DIR, name), encoding="utf-8", errors="replace") as log:
            return sum(piece in line for line in log)
    except FileNotFoundError:
        return 0


def bounded(what, call, seconds=20):
    """call() on a thread of its own; a call that does not return in time is a deadlock, and the
    process ends at once (an orderly exit would wait for it too). The thread's ident."""
    thread = threading.Thread(target=call, daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        print("FAIL: %s did not return within %d s" % (what, seconds), flush=True)
        os._exit(1)
    return thread.ident


def inside_handlers(lib):
    """release(), closing the last Client, remove_msg_callback() and clearing the handler, each
    called by the new-message handler: in a notification of the center (the library does not
    release or remove there: one log line), inside AddLocalMsg on the calling thread (carried out
    when AddLocalMsg returns), and in a notification while another thread releases. Each returns
    in the handler, and the next call works."""
    probe = {"armed": None, "acted": None, "seen": 0, "client": None}
    entered, releasing = threading.Event(), threading.Event()
    # name, the call, whether it releases, whether it reaches the library
    actions = (
        ("release()", lambda: quenvar.release(lib), True, True),
        ("closing the last Client", lambda: probe["client"].close(), True, True),
        ("remove_msg_callback()", lambda: quenvar.remove_msg_callback(lib), False, True),
        ("clearing the handler", lambda: quenvar.register_new_msg_callback(lib, None), False, False),
    )

    def handler(*_):
        with cond:
            armed, probe["armed"] = probe["armed"], None
            if armed is None:
                probe["seen"] += 1
                return
        if armed[0] == "racing":
            entered.set()
            releasing.wait(10)
            time.sleep(0.2)  # release() is under way, waiting for this notification to return
        armed[1]()
        with cond:
            probe["acted"] = threading.get_ident()
            cond.notify_all()

    for place in ("center", "caller", "racing"):
        for name, action, releases, native in actions:
            what = "%s in %s" % (name, {"center": "a notification of the center",
                                        "caller": "AddLocalMsg's callback",
                                        "racing": "a notification during a release"}[place])
            released = place == "racing" or (place == "caller" and releases)
            ignored = place != "caller" and native
            kept = native and not released
            client = probe["client"] = quenvar.Client(lib)
            quenvar.register_new_msg_callback(lib, handler)
            entered.clear()
            releasing.clear()
            before = (log_count("Halvorne.log", "center released"), log_count("Quenvar.log", IGNORED))
            probe["acted"] = None
            probe["armed"] = (place, action)
            if place == "caller":
                back = []
                caller = bounded(what, lambda: back.append(client.add_local_msg(ACCOUNT + "title=in;")))
                check(back[0].startswith("msgID="), what + ": AddLocalMsg still answers " + back[0])
            else:
                caller = main_thread
                client.trigger_get_data(ACCOUNT + "areaCode=440300;")
                if place == "racing":
                    entered.wait(10)
                    releasing.set()
                    bounded("release() on another thread", lambda: quenvar.release(lib))
            with cond:
                cond.wait_for(lambda: probe["acted"] is not None, timeout=20)
            if probe["acted"] is None:
                print("FAIL: %s did not return in the handler" % what, flush=True)
                os._exit(1)
            check((probe["acted"] == caller) == (place == "caller"), what + ": returns in the handler")
            check((log_count("Halvorne.log", "center released") - before[0],
                   log_count("Quenvar.log", IGNORED) - before[1]) == (int(released), int(ignored)),
                  what + ": " + ("released" if released else "not released") +
                  (", one log line" if ignored else ""))
            with quenvar.Client(lib) as after:
                seen = probe["seen"]
                check(after.add_local_msg(ACCOUNT + "title=after;").startswith("msgID=") and
                      after.get_unread_msg_count(ACCOUNT) >= 1 and
                      probe["seen"] - seen == int(kept),
                      what + ": the next call works, the handler " + ("kept" if kept else "gone"))
                client.close()
            quenvar.release(lib)


def one_lifetime(lib):
    """A registration on another thread while release() is under way lands before or after it,
    whole (here after: the release is slowed after the library returns). release() closes every
    open Client: a call on one is refused, and closing it afterwards releases nothing more."""
    client = quenvar.Client(lib)
    real = lib.Release

    def slow_release():
        real()
        time.sleep(0.2)
    lib.Release = slow_release
    releasing = threading.Thread(target=lambda: quenvar.release(lib))
    releasing.start()
    time.sleep(0.05)
    quenvar.register_new_msg_callback(lib, on_new)
    releasing.join(30)
    lib.Release = real
    check(not releasing.is_alive(), "release() beside a registration returned")
    opened, client = client, quenvar.Client(lib)
    before = count_of(news)
    client.add_local_msg(ACCOUNT + "title=registered;")
    check(count_of(news) == before + 1,
          "a registration during release() is kept: add_local_msg reached the handler once")
    check(opened.closed, "release() closed the Client that was open")
    released = log_count("Halvorne.log", "center released")
    quenvar.release(lib)
    refused = False
    try:
        client.get_unread_msg_count(ACCOUNT)
    except ValueError:
        refused = True
    check(refused, "a call on a Client that release() closed is refused")
    client.close()
    check(log_count("Halvorne.log", "center released") == released + 1,
          "release() and then closing the last Client release once")


def main():
    lib = quenvar.load(sys.argv[2])
    if MODE == "exit":
        forgetful(lib)
        return
    utf8 = quenvar.ansi_encoding().lower().replace("-", "") == "utf8"
    client = quenvar.Client(lib)
    print("python %s, code page %s" % (sys.version.split()[0], client.encoding))
    check(client.encoding.lower() in (("utf-8", "utf8") if utf8 else ("gbk",)),
          "the default encoding is the locale's codeset")
    errors = []
    quenvar.set_callback_error(errors.append)
    register(lib)
    gc.collect()

    client.trigger_get_data(ACCOUNT + "areaCode=440300;")
    n = wait_for(news, 1)
    check(n is not None and n.startswith("center|alice|91440300MA5TEST001|"),
          "TriggerGetData: NewMsgCallBack on the center's thread")
    check('"total":2' in n and "增值税申报提醒" in n, "new-message JSON decoded from the code page")

    check(client.get_unread_msg_count(ACCOUNT) == 2, "GetUnreadMsgCount")
    page = client.get_msg_list("pageNo=1;pageSize=1;" + ACCOUNT)
    check(page.startswith('{"msgList":[{"ID":2,"title":"增值税申报提醒"')
          and page.endswith('"total":2}'), "GetMsgList")
    latest = client.get_latest_msg_list(ACCOUNT + "count=5;processType=all;")
    check('"ID":1,' in latest and '"ID":2,' in latest and '"total":2' in latest,
          "GetLatestMsgList")

    # Routine outcomes are values; what a host does not expect raises.
    check(client.get_ad_picture(PICTURE) == '{"picture":"banner.png"}', "GetADPicture: the answer")
    check(client.get_ad_picture("softcode=NONE;personAccount=alice;token=t;origin=1;") is None,
          "GetADPicture: no picture is None")
    check(client.open_reader("msgID=99;bizCode=TAX01;" + ACCOUNT) is False,
          "OpenReader: an unknown message is False")
    check(client.set_content_remind(ACCOUNT + "msgID=99;needRemind=1;") is False,
          "SetContentRemind: an unknown message is False")
    check(client.set_content_remind(ACCOUNT + "msgID=1;needRemind=1;") is True,
          "SetContentRemind: True")
    check([client.modify_msg_state("alice", p) for p in ("msgID=99;isRead=1;", "msgID=x;",
                                                          "msgID=1;")] == [5, 3, 4],
          "ModifyMsgState: the center's own codes 5, 3, 4 as values")
    check([client.send_short_msg("mobile=%s;content=%s;token=t;object=o;" % p) for p in
           (("1", "hi"), ("13800138000", "x" * 501), ("13800138000", "hi"))] == [3, 4, 0],
          "SendShortMsg: the center's own codes 3, 4 and 0 as values")
    unexpected = [code_of(call) for call in (
        lambda: client.get_msg_list("pageNo=0;pageSize=1;" + ACCOUNT),
        lambda: client.get_ad_picture("softcode=QVTEST;"),
        lambda: client.open_reader("msgID=0;bizCode=TAX01;"),
        lambda: client.modify_msg_state("alice", ""),
        lambda: client.send_short_msg("mobile=13800138000;"),
        lambda: client.add_local_msg("personAccount=alice;"),
        lambda: client.get_latest_msg_list(ACCOUNT + "count=5;processType=;"))]
    check(unexpected == [1] * 7, "rejected parameters raise QuenvarError 1: %s" % unexpected)

    client.open_reader("msgID=1;bizCode=TAX01;" + ACCOUNT)
    check(wait_for(states, 1) == 'center|[{"ID":1,"BizCode":"TAX01","State":1,"StateType":1}]',
          "OpenReader: StateCallBack on the center's thread")
    check(client.modify_msg_state("alice", "msgID=2;isHandle=1;") == 0, "ModifyMsgState: 0")
    # The echo and the center's report come from two threads, in either order.
    wait_for(states, 3)
    with cond:
        both = states[1:3]
    check("caller|msgID=2;isHandle=1;" in both, "ModifyMsgState: echo on the calling thread")
    check('center|[{"ID":2,"BizCode":"POL01","State":1,"StateType":2}]' in both,
          "ModifyMsgState: change from the center's thread")

    back = client.add_local_msg(ACCOUNT + "title=本地消息;bizCode=LOC01;")
    check(back == "msgID=3", "AddLocalMsg wrote back " + back)
    n = wait_for(news, 2)
    check(n is not None and n.startswith("caller|alice|91440300MA5TEST001|") and "本地消息" in n,
          "AddLocalMsg: NewMsgCallBack on the calling thread")
    # A text far beyond the least buffer size, with characters of two bytes or more.
    big = "税" * 1700
    check(client.add_local_msg(ACCOUNT + "title=" + big + ";bizCode=BIG01;") == "msgID=4",
          "AddLocalMsg: a 5 KB text")
    check('"title":"%s"' % big in client.get_msg_list("pageNo=1;pageSize=1;" + ACCOUNT),
          "AddLocalMsg: the 5 KB title stored intact")
    # In a GBK locale each of these characters is two bytes, in UTF-8 three.
    check(client.send_short_msg("mobile=13800138000;content=%s;token=t;object=o;" % ("税" * 400))
          == 0, "SendShortMsg: 400 Chinese characters arrive as 400")
    local = "本地" + ("😀" if utf8 else "")
    check(client.add_local_msg(ACCOUNT + "title=%s;bizCode=LOC02;" % local) == "msgID=5"
          and '"title":"%s"' % local in client.get_msg_list("pageNo=1;pageSize=1;" + ACCOUNT),
          "a title round-trips in the Client's encoding")

    # One shared Client on eight threads, each checking its own answers.
    wrong = []

    def shared(t):
        for i in range(200):
            if t % 2 == 0:
                ok = client.get_ad_picture(PICTURE) == '{"picture":"banner.png"}'
            else:
                ok = '"total":5}' in client.get_msg_list(
                    "pageNo=%d;pageSize=1;%s" % (i % 5 + 1, ACCOUNT))
            if not ok:
                wrong.append(t)
    run_threads(8, shared)
    check(not wrong, "one Client shared by 8 threads: every answer its own")

    # The handlers belong to the process: a second Client's calls reach the one handler, and a
    # registration replaces it for every Client; None means none.
    before = count_of(news)
    with quenvar.Client(lib) as second:
        second.add_local_msg(ACCOUNT + "title=second;")
        check(count_of(news) == before + 1 and "second" in wait_for(news, before + 1),
              "a second Client: the process's handler is called")
        replaced = []
        quenvar.register_new_msg_callback(lib, lambda *texts: replaced.append(texts))
        client.add_local_msg(ACCOUNT + "title=first;")
        check(len(replaced) == 1 and count_of(news) == before + 1,
              "registering again replaces the handler for every Client")
        quenvar.register_new_msg_callback(lib, None)
        quenvar.register_state_callback(lib, None)
        client.add_local_msg(ACCOUNT + "title=none;")
        client.modify_msg_state("alice", "msgID=1;isHandle=1;")
        check(len(replaced) == 1 and count_of(news) == before + 1,
              "a None handler: no callback, no exception")
    check(client.get_unread_msg_count(ACCOUNT) > 0, "closing one of two Clients leaves the adapter")

    if MODE == "bench":
        benchmark(lib, client)

    client.delete_all_msg(ACCOUNT)
    check(client.delete_content_msg("msgID=3;" + ACCOUNT) is False,
          "DeleteContentMsg: nothing to delete is False")
    check(client.get_unread_msg_count(ACCOUNT) == 0, "DeleteAllMsg")
    client.set_net_proxy("proxy=127.0.0.1:8080;")
    quenvar.remove_msg_callback(lib)

    # Leaving the last Client releases the adapter: the next one starts without handlers.
    register(lib)
    with client:
        pass
    client.close()
    after_release = count_of(news)
    with quenvar.Client(lib) as fresh:
        fresh.add_local_msg(ACCOUNT + "title=after;")
        check(count_of(news) == after_release,
              "leaving the last Client released the adapter: no handler")
    one_lifetime(lib)
    inside_handlers(lib)
    check(not errors, "no handler raised: %s" % errors)
    print("PASS: %d checks" % checks)


main()
