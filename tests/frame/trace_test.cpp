// The opt-in call trace through the real exports: one masked line per export and callback, only
// when the settings file switches it on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

// Shared by the calls that hand back text. Each may overwrite the previous answer, because this
// test looks at the log and not at the results.
char gBuffer[QV_RESULT_BUFFER_SIZE];

// name is also the label searched for in the log, so it must match the export's label exactly.
// outcome is matched as a substring: it can be the full "(params=...) -> 0" or just "-> 0" where
// the parameter text is not compared.
struct TracedCall {
  const char* name;
  std::function<void(const QuenvarApi&)> call;
  const char* outcome;  // what the line ends with, before the duration
};

// Every export once, in an order that leaves the adapter in place until Release; the token of
// every text must stay out of the log.
const std::vector<TracedCall>& EveryExport() {
  // Order matters. RegisterNewMsgCallBack comes first because the test fires its notifications
  // right after it, AddLocalMsg precedes ModifyMsgState because the callback lines are compared in
  // that order, and Release ends the list. OpenReader gets msgID=x, which is no number, to show
  // that a rejected call is traced too, with its code 1.
  static const std::vector<TracedCall> calls = {
      {"RegisterNewMsgCallBack",
       [](const QuenvarApi& a) { a.RegisterNewMsgCallBack(HostCallbacks::NewMsg(0)); },
       "(callback=set) -> no result"},
      {"RegisterStateCallBack", [](const QuenvarApi& a) { a.RegisterStateCallBack(nullptr); },
       "(callback=null) -> no result"},
      {"GetUnreadMsgCount",
       [](const QuenvarApi& a) {
         int32_t count = 0;
         // "count=set" in the expected line records that a pointer was passed, not the number
         // written through it.
         a.GetUnreadMsgCount("taxpayerNo=1;personAccount=p;token=SECRET-T1;", &count);
       },
       "(params=taxpayerNo=1;personAccount=p;token=***; count=set) -> 0"},
      {"OpenReader",
       [](const QuenvarApi& a) { a.OpenReader("msgID=x;bizCode=b;token=SECRET-T2;"); },
       "(params=msgID=x;bizCode=b;token=***;) -> 1"},
      {"GetLatestMsgList",
       [](const QuenvarApi& a) {
         a.GetLatestMsgList("taxpayerNo=1;count=5;personAccount=p;token=SECRET-T3;processType=1;",
                            gBuffer);
       },
       "-> 0"},
      {"GetMsgList",
       [](const QuenvarApi& a) {
         a.GetMsgList("pageNo=1;pageSize=10;taxpayerNo=1;personAccount=p;token=SECRET-T4;",
                      gBuffer);
       },
       "-> 0"},
      {"AddLocalMsg",
       [](const QuenvarApi& a) {
         // Has to be a writable array of the full size, since the export writes the new message's
         // ID back into it. The expected line still shows the text as it was passed in.
         char params[QV_ADDLOCAL_BUFFER_SIZE] = "taxpayerNo=1;personAccount=p;token=SECRET-T5;";
         a.AddLocalMsg(params);
       },
       "(params=taxpayerNo=1;personAccount=p;token=***;) -> 0"},
      {"ModifyMsgState",
       [](const QuenvarApi& a) {
         // The token pair has no closing ';' here, so the mask must also cover a value that runs
         // to the end of the text.
         a.ModifyMsgState(nullptr, "acct", "msgID=1;isRead=1;token=SECRET-T6");
       },
       "(account=acct params=msgID=1;isRead=1;token=***) -> 0"},
      {"SetContentRemind",
       [](const QuenvarApi& a) {
         a.SetContentRemind("taxpayerNo=1;personAccount=p;token=SECRET-T7;msgID=1;needRemind=1;");
       },
       "-> 0"},
      {"DeleteContentMsg", [](const QuenvarApi& a) { a.DeleteContentMsg(nullptr); },
       "(params=(null)) -> 0"},
      {"DeleteAllMsg", [](const QuenvarApi& a) { a.DeleteAllMsg("token=SECRET-T8"); },
       "(params=token=***) -> 0"},
      {"GetADPicture",
       [](const QuenvarApi& a) {
         a.GetADPicture("softcode=s;personAccount=p;token=SECRET-T9;origin=o;", gBuffer);
       },
       "-> 0"},
      {"SendShortMsg",
       [](const QuenvarApi& a) { a.SendShortMsg("mobile=1;content=c;token=SECRET-TA;object=o;"); },
       "-> 0"},
      {"SetNetProxy", [](const QuenvarApi& a) { a.SetNetProxy("host=h;token=SECRET-TB;"); },
       "(params=host=h;token=***;) -> no result"},
      {"TriggerGetData",
       [](const QuenvarApi& a) { a.TriggerGetData("areaCode=1;token=SECRET-TC;"); },
       "(params=areaCode=1;token=***;) -> no result"},
      {"RemoveMsgCallBack", [](const QuenvarApi& a) { a.RemoveMsgCallBack(); }, "() -> no result"},
      {"Release", [](const QuenvarApi& a) { a.Release(); }, "() -> no result"},
  };
  return calls;
}

// The "T<id>" field of a log line.
std::string WriterThread(const std::string& line) {
  // The thread field comes before the label and the message, so the first " T" is the right one:
  // "... L1 T42 StateCallBack:..." gives "42".
  const size_t at = line.find(" T");
  return at == std::string::npos ? "" : line.substr(at + 2, line.find(' ', at + 2) - at - 2);
}

// The parameter says whether the trace is switched on. Off means no settings file is written at
// all, not a file with Trace=0.
class TraceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The recorded callbacks are shared by the whole test program; leftovers from the other run
    // would break the exact counts below.
    HostCallbacks::Reset();
    LibraryFolder::Options options;
    options.load = false;
    // Created without loading, so that the settings file can be put in place before the library
    // starts.
    lib_ = LibraryFolder::Create(options);
    ASSERT_NE(lib_, nullptr);
    if (GetParam()) {
      ASSERT_TRUE(WriteFile(lib_->File(u"Quenvar.ini"), "[Log]\nTrace=1\n"));
    }
    ASSERT_TRUE(lib_->Load());
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp failed, hence the checks. After a full run this is a
    // second Release; it matters when an ASSERT ended the test early.
    if (lib_ && lib_->loaded()) lib_->api().Release();
    if (lib_ && lib_->control()) lib_->control()->Reset();
  }
  std::unique_ptr<LibraryFolder> lib_;
};

TEST_P(TraceTest, EveryExportAndCallbackWritesOneMaskedLineOnlyWhenSwitchedOn) {
  const bool on = GetParam();
  const QuenvarApi& api = lib_->api();
  for (const TracedCall& c : EveryExport()) {
    c.call(api);
    if (std::string(c.name) == "RegisterNewMsgCallBack") {
      // The table registers a null state callback, so a real one is set here before the state text
      // is fired. The null registration that follows does not remove it: ModifyMsgState's echo is
      // still expected to arrive later.
      api.RegisterStateCallBack(HostCallbacks::State(0));
      // Notifications from the center's own thread.
      scripted::Notification n;
      n.account = u"acct";
      n.taxpayerNo = u"tax";
      MsgRecord record;
      record.ID = 7;
      record.title = u"hello";
      n.records = {record};
      ASSERT_TRUE(lib_->control()->Fire(n).delivered);
      scripted::Notification text;
      text.kind = scripted::Notify::StateText;
      text.text = u"online";
      ASSERT_TRUE(lib_->control()->Fire(text).delivered);
    }
  }
  const std::string log = lib_->ReadLog();
  // Every planted token starts with SECRET, so one search covers them all, in ordinary lines as
  // well as traced ones and with the trace on or off. The suffix, such as T5, tells which call
  // leaked.
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  std::vector<std::string> traced = lib_->LogLinesWith(" trace: ");
  if (!on) {
    EXPECT_TRUE(traced.empty()) << log;
    return;
  }
  for (const TracedCall& c : EveryExport()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> mine;
    for (const std::string& line : traced) {
      // The leading space and the colon pin the whole label, so " AddLocalMsg:" does not match a
      // label like "CQuenvar::AddLocalMsg:".
      if (line.find(std::string(" ") + c.name + ":") != std::string::npos) mine.push_back(line);
    }
    // RegisterStateCallBack ran twice: once without a callback, once with.
    ASSERT_EQ(mine.size(), std::string(c.name) == "RegisterStateCallBack" ? 2u : 1u) << log;
    // For RegisterStateCallBack the last line is the table's own null call, which is the one its
    // outcome describes.
    const std::string& line = mine.back();
    // The " in " that starts the duration also closes the result code, so "-> 1" cannot match "->
    // 10".
    EXPECT_NE(line.find(std::string(c.outcome) + " in "), std::string::npos) << line;
    EXPECT_NE(line.find(" us"), std::string::npos) << line;
  }

  // Callbacks: the thread they ran on and the size of the text handed over.
  const std::string caller = std::to_string(platform::CurrentThreadId());
  const auto newMsgs = HostCallbacks::NewMsgs();
  const auto states = HostCallbacks::States();
  ASSERT_EQ(newMsgs.size(), 2u);  // the center's, then AddLocalMsg's on the calling thread
  ASSERT_EQ(states.size(), 2u);   // the center's state text, then ModifyMsgState's echo
  struct Expected {
    const char* label;
    size_t bytes;
    bool onCaller;
  };
  // In the order the callbacks ran, with sizes taken from what the host actually received. Moving
  // AddLocalMsg or ModifyMsgState in the table changes this order.
  const Expected expected[] = {{"NewMsgCallBack", newMsgs[0].json.size(), false},
                               {"StateCallBack", states[0].text.size(), false},
                               {"NewMsgCallBack", newMsgs[1].json.size(), true},
                               {"StateCallBack", states[1].text.size(), true}};
  std::vector<std::string> callbackLines;
  for (const std::string& line : traced) {
    if (line.find("trace: callback on thread ") != std::string::npos) callbackLines.push_back(line);
  }
  ASSERT_EQ(callbackLines.size(), 4u) << log;
  for (size_t i = 0; i < 4; ++i) {
    const std::string& line = callbackLines[i];
    SCOPED_TRACE(line);
    EXPECT_NE(line.find(std::string(" ") + expected[i].label + ":"), std::string::npos);
    const std::string thread = WriterThread(line);
    // The thread named in the message must equal the line's own thread field, which shows that the
    // line was written on the thread the callback ran on.
    EXPECT_NE(
        line.find("on thread " + thread + ", " + std::to_string(expected[i].bytes) + " bytes"),
        std::string::npos);
    EXPECT_EQ(thread == caller, expected[i].onCaller);
  }
}

// Bool() yields false and then true; the lambda names the runs Off and On in place of bare
// indexes.
INSTANTIATE_TEST_SUITE_P(Setting, TraceTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "On" : "Off"; });

// Any decimal number other than 0 switches the trace on, however large; anything else leaves it
// off.
struct TraceValue {
  const char* name;
  const char* value;
  bool on;
};

void PrintTo(const TraceValue& c, std::ostream* out) { *out << c.name; }

class TraceValueTest : public ::testing::TestWithParam<TraceValue> {};

TEST_P(TraceValueTest, OnForEveryDecimalNumberButZero) {
  const TraceValue& c = GetParam();
  LibraryFolder::Options options;
  options.load = false;
  auto lib = LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  ASSERT_TRUE(WriteFile(lib->File(u"Quenvar.ini"), std::string("[Log]\nTrace=") + c.value + "\n"));
  ASSERT_TRUE(lib->Load());
  lib->api().RemoveMsgCallBack();
  EXPECT_EQ(lib->LogLinesWith("RemoveMsgCallBack:").size(), c.on ? 1u : 0u) << lib->ReadLog();
}

INSTANTIATE_TEST_SUITE_P(
    Setting, TraceValueTest,
    ::testing::Values(TraceValue{"One", "1", true}, TraceValue{"Zero", "0", false},
                      TraceValue{"Zeros", "000", false}, TraceValue{"LeadingZero", "007", true},
                      TraceValue{"Largest", "18446744073709551615", true},
                      TraceValue{"PastTheLargest", "18446744073709551616", true},
                      TraceValue{"Huge", "99999999999999999999999", true},
                      TraceValue{"HugeZero", "00000000000000000000000000", false},
                      TraceValue{"Blanks", " \t 2 \t", true}, TraceValue{"Empty", "", false},
                      TraceValue{"Word", "on", false}, TraceValue{"Suffix", "1x", false},
                      TraceValue{"Negative", "-1", false}, TraceValue{"Plus", "+1", false}),
    [](const ::testing::TestParamInfo<TraceValue>& p) { return p.param.name; });

}  // namespace
}  // namespace qv::test
