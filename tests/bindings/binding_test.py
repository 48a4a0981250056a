"""The Python declarations driven against the real library and the bundled center, the way a
Python host drives them: every export through the wrapper, notifications from the center's
thread. Usage: binding_test.py BINDINGS_DIR LIBRARY_PATH"""

import gc
import sys
import threading

sys.path.insert(0, sys.argv[1])
import quenvar  # noqa: E402  pylint: disable=wrong-import-position

ACCOUNT = "taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;"
cond = threading.Condition()
news, states = [], []
main_thread = threading.get_ident()
checks = 0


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


def main():
    lib = quenvar.load(sys.argv[2])
    client = quenvar.Client(lib)
    print("python %s, code page %s" % (sys.version.split()[0], client.encoding))
    errors = []
    client.callback_error = errors.append
    client.register_new_msg_callback(on_new)
    client.register_state_callback(on_state)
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
    check(code_of(lambda: client.get_msg_list("pageNo=0;pageSize=1;" + ACCOUNT))
          == quenvar.REJECTED, "GetMsgList rejected: QuenvarError 1")
    latest = client.get_latest_msg_list(ACCOUNT + "count=5;processType=all;")
    check('"ID":1,' in latest and '"ID":2,' in latest and '"total":2' in latest,
          "GetLatestMsgList")

    client.open_reader("msgID=1;bizCode=TAX01;" + ACCOUNT)
    check(wait_for(states, 1) == 'center|[{"ID":1,"BizCode":"TAX01","State":1,"StateType":1}]',
          "OpenReader: StateCallBack on the center's thread")
    client.modify_msg_state("alice", "msgID=2;isHandle=1;")
    # The echo and the center's report come from two threads, in either order.
    wait_for(states, 3)
    with cond:
        both = states[1:3]
    check("caller|msgID=2;isHandle=1;" in both, "ModifyMsgState: echo on the calling thread")
    check('center|[{"ID":2,"BizCode":"POL01","State":1,"StateType":2}]' in both,
          "ModifyMsgState: change from the center's thread")
    check(code_of(lambda: client.modify_msg_state("alice", "msgID=99;isRead=1;")) == 5,
          "ModifyMsgState: the center's own code 5")

    client.set_content_remind(ACCOUNT + "msgID=1;needRemind=1;")
    check(True, "SetContentRemind")
    back = client.add_local_msg(ACCOUNT + "title=本地消息;bizCode=LOC01;")
    check(back == "msgID=3", "AddLocalMsg wrote back " + back)
    n = wait_for(news, 2)
    check(n is not None and n.startswith("caller|alice|91440300MA5TEST001|") and "本地消息" in n,
          "AddLocalMsg: NewMsgCallBack on the calling thread")
    check(code_of(lambda: client.add_local_msg("personAccount=alice;")) == quenvar.REJECTED,
          "AddLocalMsg rejected")

    check(client.get_ad_picture("softcode=QVTEST;personAccount=alice;token=t;origin=1;")
          == '{"picture":"banner.png"}', "GetADPicture")
    client.send_short_msg("mobile=13800138000;content=hi;token=t;object=o;")
    check(code_of(lambda: client.send_short_msg("mobile=1;content=hi;token=t;object=o;")) == 3,
          "SendShortMsg: the center's own code 3")
    check(code_of(lambda: client.send_short_msg("mobile=13800138000;")) == quenvar.REJECTED,
          "SendShortMsg rejected")
    client.set_net_proxy("proxy=127.0.0.1:8080;")
    check(True, "SetNetProxy")

    check(client.get_unread_msg_count(ACCOUNT) == 2,
          "GetUnreadMsgCount after reading one and adding one")
    client.delete_content_msg("msgID=3;" + ACCOUNT)
    check(code_of(lambda: client.delete_content_msg("msgID=3;" + ACCOUNT))
          == quenvar.CENTER_FAILED, "DeleteContentMsg, then refused")
    client.delete_all_msg(ACCOUNT)
    check(client.get_unread_msg_count(ACCOUNT) == 0, "DeleteAllMsg")

    client.remove_msg_callback()
    client.release()
    check(not errors, "RemoveMsgCallBack, Release; no handler raised")
    check(client.get_unread_msg_count(ACCOUNT) == 0, "a new adapter after Release")
    client.release()
    print("PASS: %d checks" % checks)


main()
