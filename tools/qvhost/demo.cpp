// qvhost's demo: a guided tour of every export on the bundled center, checking each result.
#include "demo.h"

#include <optional>
#include <string>

#include "exit_codes.h"
#include "json_pretty.h"

namespace qvhost {

namespace {

// Runs a fixed sequence of export calls through one Session, counts the results that differ from
// what is expected and turns that count into an exit code. Tour makes the calls; Step numbers and
// announces them, Expect compares an Outcome, and Wait blocks until the notification counters
// satisfy a condition. Later steps use what earlier ones produced: the ID and bizCode of an unread
// message on page 1, and the ID that AddLocalMsg wrote back. A stop request unwinds the tour
// through the Stopped exception.
class Demo {
 public:
  explicit Demo(Session& s) : s_(s) {
    // The closing semicolon lets a step put more pairs on either side of this text:
    // "pageNo=1;pageSize=5;" goes in front of it, "count=3;processType=all;" behind it.
    account_ = "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;token=demo-token;";
  }

  int Run() {
    try {
      Tour();
    } catch (const Stopped&) {
      // Stopped comes from Step or Wait, so the remaining steps, their RemoveMsgCallBack and
      // Release, and the summary have not run here.
      return kExitStopped;
    }

    Notifications& n = N();
    std::string summary;
    {
      // The counters are copied into the text under their mutex, and the lock is gone before
      // anything is printed.
      std::lock_guard lock(n.mu);
      summary = "demo " + std::string(failures_ == 0 ? "finished" : "FAILED") + ": " +
                std::to_string(step_) + " steps, " + std::to_string(failures_) +
                " unexpected result(s); notifications: " + std::to_string(n.newFromCenter) +
                " new-message and " + std::to_string(n.stateFromCenter) +
                " state from the center's thread, " + std::to_string(n.newOnCaller) +
                " new-message and " + std::to_string(n.stateOnCaller) +
                " state on the calling thread";
    }
    s_.Print("\n");
    s_.Note("summary", summary);
    if (failures_ != 0) s_.Error("demo: " + std::to_string(failures_) + " unexpected result(s)");
    // Tested before the failure count, because a timed-out wait also raises failures_ and would
    // otherwise end as kExitDemoFailed.
    if (timedOut_) return kExitTimeout;
    return failures_ == 0 ? kExitOk : kExitDemoFailed;
  }

 private:
  struct Stopped {};

  // A wrong result or a timed-out wait is counted and the tour goes on, so one run can show
  // several problems. The order matters: the unread count must be 0 before TriggerGetData loads
  // the area, and the final list is empty because DeleteAllMsg came before it.
  void Tour() {
    Step("Register both callbacks: the library forwards the center's notifications to qvhost");
    s_.Call("RegisterNewMsgCallBack", "", "");
    s_.Call("RegisterStateCallBack", "", "");
    Step("The unread count before anything was loaded");
    Expect(s_.Call("GetUnreadMsgCount", "", account_), 0, "0");

    Step("TriggerGetData with area " + s_.options().area +
         ": the center loads that area from its feed and reports the new messages from its own "
         "thread");
    s_.Call("TriggerGetData", "", "areaCode=" + s_.options().area + ";" + account_);
    // The messages are reported from the center's own thread, so the return of TriggerGetData does
    // not mean they are there. The steps below need them loaded.
    Wait([](const Notifications& n) { return n.newFromCenter >= 1; },
         "a new-message notification from the center's thread");

    Step("The unread count now");
    const Outcome unread = s_.Call("GetUnreadMsgCount", "", account_);
    Expect(unread, 0);

    Step("GetMsgList, page 1 with 5 a page: newest first; \"total\" counts the whole list");
    const Outcome page1 = s_.Call("GetMsgList", "", "pageNo=1;pageSize=5;" + account_);
    Expect(page1, 0);
    const auto list = ParseJson(page1.text);
    // Stays null when the text does not parse or has no msgList; the search for an unread message
    // is then skipped.
    const JsonValue* entries = list ? list->Find("msgList") : nullptr;
    const long long total = list && list->Find("total") ? list->Find("total")->Int() : 0;
    if (entries == nullptr || entries->items.empty()) Fail("the list has no entries");

    Step("GetMsgList, the last page");
    // Rounds up: a total of 12 gives 16 / 5 = 3 pages, a total of 10 gives 14 / 5 = 2. A missing
    // or zero total asks for page 1.
    const long long lastPage = total > 0 ? (total + 4) / 5 : 1;
    Expect(
        s_.Call("GetMsgList", "", "pageNo=" + std::to_string(lastPage) + ";pageSize=5;" + account_),
        0);

    Step("GetLatestMsgList: the newest 3 of every processType");
    Expect(s_.Call("GetLatestMsgList", "", account_ + "count=3;processType=all;"), 0);

    // The newest unread message, for the reader and the state change.
    std::string id, bizCode;
    if (entries != nullptr) {
      for (const JsonValue& m : entries->items) {
        const JsonValue* read = m.Find("isRead");
        // Entries without an ID or a bizCode are passed over, since OpenReader is given both.
        if (read != nullptr && read->Int(1) == 0 && m.Find("ID") && m.Find("bizCode")) {
          id = m.Find("ID")->raw;
          bizCode = m.Find("bizCode")->Text();
          break;
        }
      }
    }
    if (id.empty()) Fail("no unread message on the first page");

    Step("OpenReader on message " + id + ": the center marks it read and says so from its thread");
    // Taken before the call, because the center's thread may report before OpenReader returns. A
    // count taken afterwards could already include that report, and the wait would then run into
    // its timeout.
    int64_t centerStates = StatesFromCenter();
    Expect(s_.Call("OpenReader", "", "msgID=" + id + ";bizCode=" + bizCode + ";"), 0);
    Wait([&](const Notifications& n) { return n.stateFromCenter > centerStates; },
         "the read-state notification");

    Step("ModifyMsgState marks message " + id +
         " handled: the library echoes the parameters on the calling thread, the center reports "
         "the change from its thread");
    // Taken afresh: against the value from before OpenReader the condition would already be true,
    // and the wait would end without a new notification.
    centerStates = StatesFromCenter();
    Expect(s_.Call("ModifyMsgState", "demo", "msgID=" + id + ";isHandle=1;"), 0);
    Wait([&](const Notifications& n) { return n.stateFromCenter > centerStates; },
         "the handled-state notification");

    Step("ModifyMsgState on a message the account does not have: the center's own code 5");
    Expect(s_.Call("ModifyMsgState", "demo", "msgID=999999;isRead=1;"), 5);

    Step("The unread count after reading one message");
    Expect(s_.Call("GetUnreadMsgCount", "", account_), 0);

    Step("SetContentRemind switches the reminder of message " + id + " on");
    Expect(s_.Call("SetContentRemind", "", account_ + "msgID=" + id + ";needRemind=1;"), 0);

    Step(
        "AddLocalMsg: the center stores a local message with the next ID; the library reports it "
        "at once on the calling thread and writes the ID back into the parameter buffer");
    const Outcome local = s_.Call(
        "AddLocalMsg", "",
        account_ +
            "title=Hello from the qvhost demo;bizCode=LOCAL01;bizName=Demo;level=1;origin=9;");
    Expect(local, 0);
    // The text is the parameter buffer after the call. When it starts with "msgID=", the six
    // characters are cut off, so "msgID=42" gives "42"; any other start gives an empty ID.
    const std::string localId =
        local.text.rfind("msgID=", 0) == 0 ? local.text.substr(6) : std::string();

    Step("GetMsgList again: the local message is the newest");
    Expect(s_.Call("GetMsgList", "", "pageNo=1;pageSize=3;" + account_), 0);

    Step("GetADPicture: the center answers from the feed");
    Expect(s_.Call("GetADPicture", "",
                   "softcode=QVDEMO;personAccount=demo;token=demo-token;origin=1;"),
           0);

    Step("SendShortMsg with a malformed mobile number: the center's own code 3");
    Expect(s_.Call("SendShortMsg", "", "mobile=12345;content=Hello;token=demo-token;object=demo;"),
           3);
    Step("SendShortMsg with a valid number");
    Expect(s_.Call("SendShortMsg", "",
                   "mobile=13800138000;content=Hello;token=demo-token;object=demo;"),
           0);

    Step("SetNetProxy: the center keeps the setting (no result)");
    s_.Call("SetNetProxy", "", "proxyHost=proxy.example.invalid;proxyPort=8080;");

    Step("GetUnreadMsgCount with a missing token: rejected by the library before the center");
    Expect(s_.Call("GetUnreadMsgCount", "", "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;"),
           1);

    Step("DeleteContentMsg removes the local message");
    Expect(s_.Call("DeleteContentMsg", "", account_ + "msgID=" + localId + ";"), 0);

    Step("DeleteAllMsg empties the account; the list is then empty");
    Expect(s_.Call("DeleteAllMsg", "", account_), 0);
    // The empty string is an expectation too: leaving the argument out would skip the text check
    // altogether.
    Expect(s_.Call("GetMsgList", "", "pageNo=1;pageSize=5;" + account_), 0, "");

    Step("RemoveMsgCallBack and Release: the center stops its thread; no callback runs after this");
    s_.Call("RemoveMsgCallBack", "", "");
    s_.Call("Release", "", "");
  }

  void Step(const std::string& title) {
    // Checked before the number goes up, so a stop request that arrived during one step ends the
    // tour before the next step's calls.
    if (StopPending()) throw Stopped{};
    s_.Print("\n");
    s_.Note("step", "== step " + std::to_string(++step_) + ": " + title);
  }
  void Fail(const std::string& why) {
    ++failures_;
    s_.Note("unexpected", "!! unexpected: " + why);
  }
  // Code and text are checked separately, so one outcome can count as two failures. Without a text
  // argument the text is not looked at.
  void Expect(const Outcome& o, int32_t code, std::optional<std::string> text = std::nullopt) {
    if (o.code != code) Fail("expected result " + std::to_string(code));
    if (text && o.text != *text) Fail("expected the text \"" + *text + "\"");
  }
  template <typename Pred>
  void Wait(Pred pred, const std::string& what) {
    // WaitFor returns false for a stop as well as for a timeout. The stop is tested first so that
    // it is not counted as a failure; a timeout is counted and the tour continues.
    if (!s_.WaitFor(pred, what)) {
      if (StopPending()) throw Stopped{};
      timedOut_ = true;
      ++failures_;
    }
  }
  // The value is a snapshot that the center's thread may outdate at once, so callers wait for a
  // greater count and not for an exact one.
  int64_t StatesFromCenter() {
    std::lock_guard lock(N().mu);
    return N().stateFromCenter;
  }

  Session& s_;
  std::string account_;
  int step_ = 0;
  // Counts mismatches and timed-out waits, not steps; one step can add more than one.
  int failures_ = 0;
  bool timedOut_ = false;
};

}  // namespace

int CmdDemo(Session& s) { return Demo(s).Run(); }

}  // namespace qvhost
