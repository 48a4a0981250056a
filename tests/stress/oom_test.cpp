// Allocation-failure torture: every main path of every export, and the sink's notifications, are
// run with the k-th allocation made by the library failing, for k = 1, 2, ... until a run
// completes without a failure. Each starved run must answer the code for exhausted memory (or,
// where the log or the sink swallows the failure by design, the normal answer), must leave the
// host's buffers alone, and the next unstarved call must give the normal answer. Leaks are left to
// LeakSanitizer (native-asan) and valgrind.
//
// The hook counts only allocations made from the library's own code: the scripted center guards
// each operation and answers false or null when its own allocation fails, which would turn a
// starved center into a refusal (2) rather than a library failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "platform/platform.h"
#include "qv_test.h"
#include "stress_params.h"

namespace qv::stress {
namespace {

using scripted::IScriptedControl;
using scripted::Op;
using test::HostCallbacks;
using test::QuenvarApi;

constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr uint64_t kMaxFailurePoints = 20000;
constexpr char kSentinel = '\x5A';

MsgRecord Record(int32_t id) {
  MsgRecord r;
  r.ID = id;
  r.bizCode = u"B" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
  r.title = u"title \"quoted\" \\ \u4e2d\u6587";
  r.bizName = u"name";
  r.dataType = u"1";
  r.level = u"2";
  r.publishDate = u"2024-01-02";
  r.validStartDate = u"2024-01-01";
  r.validEndDate = u"2024-12-31";
  r.origin = id % 2 ? u"3" : u"web";
  r.appointment = u"appointment text";
  return r;
}

// Everything a call leaves behind that the host or the center can see.
struct Outcome {
  int32_t code = 0;
  std::string buffer;  // the result buffer up to its first zero (or the sentinel run)
  int32_t count = -12345;
  std::vector<std::string> newMsgs;  // json of each new-message callback
  std::vector<std::string> states;
  std::vector<Op> centerOps;

  bool SameAnswer(const Outcome& o) const {
    return code == o.code && buffer == o.buffer && count == o.count;
  }
  bool operator==(const Outcome& o) const {
    return SameAnswer(o) && newMsgs == o.newMsgs && states == o.states && centerOps == o.centerOps;
  }
};

std::string Describe(const Outcome& o) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(o.code));
  std::string s = std::string("code ") + code + " buffer \"" + o.buffer.substr(0, 80) +
                  "\" count " + std::to_string(o.count) + " newMsgs " +
                  std::to_string(o.newMsgs.size()) + " states " + std::to_string(o.states.size()) +
                  " ops";
  for (Op op : o.centerOps) s += " " + std::string(scripted::OpName(op));
  return s;
}

struct Host {
  const QuenvarApi* api;
  std::vector<char> buffer;
  int32_t count;
};

struct Scenario {
  const char* name;
  bool cold;  // the call itself builds the adapter
  std::function<void(IScriptedControl&)> script;
  std::function<int32_t(Host&)> call;
  // The host's buffer stays untouched when the call fails.
  bool bufferUntouchedOnFailure = true;
  // A failure inside the sink or the log may be answered normally, callbacks missing.
  bool mayAbsorb = false;
};

void NoScript(IScriptedControl&) {}

std::vector<Scenario> Scenarios() {
  auto list = [](IScriptedControl& c) {
    scripted::ListAnswer a;
    for (int i = 1; i <= 25; ++i) a.records.push_back(Record(i));
    a.total = 25;
    c.SetList(Op::GetMsgList, a);
  };
  auto latest = [](IScriptedControl& c) {
    scripted::ListAnswer a;
    for (int i = 1; i <= 3; ++i) a.records.push_back(Record(i));
    c.SetList(Op::GetLatestMsgList, a);
  };
  auto unread = [](IScriptedControl& c) {
    scripted::CountAnswer a;
    a.count = 5;
    c.SetUnreadCount(a);
  };
  auto picture = [](IScriptedControl& c) {
    scripted::PictureAnswer a;
    a.answer = u"picture=http://example/\u56fe.png;";
    c.SetPicture(a);
  };
  auto addLocal = [](IScriptedControl& c) {
    scripted::AddLocalAnswer a;
    a.id = 4711;
    a.record = Record(4711);
    c.SetAddLocal(a);
  };
  auto text = [](Host& h, const char* params) {
    std::memset(h.buffer.data(), 0, h.buffer.size());
    std::strcpy(h.buffer.data(), params);
  };
  std::vector<Scenario> s;
  for (bool cold : {false, true}) {
    s.push_back({"GetUnreadMsgCount", cold, unread,
                 [](Host& h) { return h.api->GetUnreadMsgCount(kUnreadParams, &h.count); }});
    s.push_back(
        {"OpenReader", cold, NoScript, [](Host& h) { return h.api->OpenReader(kReaderParams); }});
    s.push_back({"GetLatestMsgList", cold, latest,
                 [](Host& h) { return h.api->GetLatestMsgList(kLatestParams, h.buffer.data()); }});
    s.push_back({"GetMsgList", cold, list,
                 [](Host& h) { return h.api->GetMsgList(kListParams, h.buffer.data()); }});
    s.push_back({"AddLocalMsg", cold, addLocal,
                 [text](Host& h) {
                   text(h, kAddLocalParams);
                   return h.api->AddLocalMsg(h.buffer.data());
                 },
                 false});
    s.push_back({"ModifyMsgState", cold, NoScript,
                 [](Host& h) { return h.api->ModifyMsgState(nullptr, "alice", kModifyParams); },
                 true, true});
    s.push_back({"SetContentRemind", cold, NoScript,
                 [](Host& h) { return h.api->SetContentRemind(kRemindParams); }});
    s.push_back({"DeleteContentMsg", cold, NoScript,
                 [](Host& h) { return h.api->DeleteContentMsg(kDeleteParams); }});
    s.push_back({"DeleteAllMsg", cold, NoScript,
                 [](Host& h) { return h.api->DeleteAllMsg(kDeleteParams); }});
    s.push_back({"GetADPicture", cold, picture,
                 [](Host& h) { return h.api->GetADPicture(kPictureParams, h.buffer.data()); }});
    s.push_back({"SendShortMsg", cold,
                 [](IScriptedControl& c) { c.SetIntResult(Op::SendShortMsg, 7); },
                 [](Host& h) { return h.api->SendShortMsg(kShortMsgParams); }});
    s.push_back({"SetNetProxy", cold, NoScript, [](Host& h) {
                   h.api->SetNetProxy(kProxyParams);
                   return 0;
                 }});
    s.push_back({"TriggerGetData", cold, NoScript, [](Host& h) {
                   h.api->TriggerGetData(kTriggerParams);
                   return 0;
                 }});
    s.push_back({"RegisterNewMsgCallBack", cold, NoScript, [](Host& h) {
                   h.api->RegisterNewMsgCallBack(HostCallbacks::NewMsg(1));
                   return 0;
                 }});
    s.push_back({"RegisterStateCallBack", cold, NoScript, [](Host& h) {
                   h.api->RegisterStateCallBack(HostCallbacks::State(1));
                   return 0;
                 }});
    s.push_back({"RemoveMsgCallBack", cold, NoScript, [](Host& h) {
                   h.api->RemoveMsgCallBack();
                   return 0;
                 }});
    s.push_back({"Release", cold, NoScript, [](Host& h) {
                   h.api->Release();
                   return 0;
                 }});
    // Rejected parameters: the conversion and the checks alone.
    s.push_back({"GetMsgList.rejected", cold, list, [](Host& h) {
                   return h.api->GetMsgList("pageNo=0;pageSize=1;", h.buffer.data());
                 }});
  }
  return s;
}

struct Tally {
  uint64_t points = 0, outOfMemory = 0, absorbed = 0;
};
std::map<std::string, Tally>& Tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

bool IsVoid(const std::string& name) {
  for (const char* v : {"SetNetProxy/", "TriggerGetData/", "RegisterNewMsgCallBack/",
                        "RegisterStateCallBack/", "RemoveMsgCallBack/", "Release/"})
    if (name.rfind(v, 0) == 0) return true;
  return false;
}

// The figures, once, after every test ran.
class TallyPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    uint64_t all = 0;
    for (const auto& [name, t] : Tallies()) {
      all += t.points;
      if (t.outOfMemory == 0 && t.absorbed == t.points && t.points > 0 && IsVoid(name)) {
        std::printf("[oom] %-34s %4llu failure points: returned (no result code)\n", name.c_str(),
                    static_cast<unsigned long long>(t.points));
        continue;
      }
      if (name.rfind("sink.", 0) == 0) {
        std::printf("[oom] %-34s %4llu failure points: no callback, no exception\n", name.c_str(),
                    static_cast<unsigned long long>(t.points));
        continue;
      }
      std::printf("[oom] %-34s %4llu failure points: %llu answered out of memory, %llu normal\n",
                  name.c_str(), static_cast<unsigned long long>(t.points),
                  static_cast<unsigned long long>(t.outOfMemory),
                  static_cast<unsigned long long>(t.absorbed));
    }
    std::printf("[oom] %llu failure points in all\n", static_cast<unsigned long long>(all));
  }
};
[[maybe_unused]] ::testing::Environment* const gTallyPrinter =
    ::testing::AddGlobalTestEnvironment(new TallyPrinter);

class OomTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    test::LibraryTest::SetUp();
    ASSERT_TRUE(
        CountOnlyModule(test::Utf8(lib().path() + std::u16string(platform::LibraryFileName()))));
  }
  void TearDown() override {
    DisarmAllocationFailure();
    test::LibraryTest::TearDown();
  }

  // The adapter as a host has it before the call: built, both callbacks registered.
  void Prepare(bool cold) {
    api().Release();
    if (!cold) {
      api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
      api().RegisterStateCallBack(HostCallbacks::State(0));
    }
    center().ClearCalls();
    HostCallbacks::Reset();
  }

  Outcome Run(const Scenario& s, uint64_t failAt) {
    Host host{&api(), std::vector<char>(QV_RESULT_BUFFER_SIZE, kSentinel), -12345};
    Outcome o;
    if (failAt == 0) {
      o.code = s.call(host);
    } else {
      ArmedScope armed(failAt);
      o.code = s.call(host);
    }
    const auto zero = std::find(host.buffer.begin(), host.buffer.end(), '\0');
    o.buffer.assign(host.buffer.begin(), zero == host.buffer.end() ? host.buffer.begin() : zero);
    o.count = host.count;
    for (const auto& e : HostCallbacks::NewMsgs()) o.newMsgs.push_back(e.json);
    for (const auto& e : HostCallbacks::States()) o.states.push_back(e.text);
    for (const auto& c : center().Calls()) o.centerOps.push_back(c.op);
    return o;
  }
};

class OomExportTest : public OomTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(OomExportTest, EveryFailurePointAnswersOutOfMemoryAndLeavesTheLibraryUsable) {
  const Scenario& s = GetParam();
  s.script(center());
  Prepare(s.cold);
  const Outcome normal = Run(s, 0);
  ASSERT_NE(normal.code, kOutOfMemory);

  Tally& tally = Tallies()[std::string(s.name) + (s.cold ? "/cold" : "/warm")];
  uint64_t k = 1;
  for (; k <= kMaxFailurePoints; ++k) {
    Prepare(s.cold);
    const Outcome starved = Run(s, k);
    if (!AllocationFailed()) {
      EXPECT_EQ(starved, normal) << "k=" << k << ": " << Describe(starved);
      break;
    }
    ++tally.points;
    if (starved.code == kOutOfMemory) {
      ++tally.outOfMemory;
      if (s.bufferUntouchedOnFailure) {
        EXPECT_EQ(starved.buffer, "") << "k=" << k << ": buffer written";
        EXPECT_EQ(starved.count, -12345) << "k=" << k << ": count written";
      }
      EXPECT_TRUE(starved.newMsgs.empty() || !s.bufferUntouchedOnFailure) << "k=" << k;
    } else {
      // Only the log, or the sink inside the call, may swallow a failure, and then the answer
      // is exactly the normal one.
      ++tally.absorbed;
      EXPECT_TRUE(starved.SameAnswer(normal))
          << "k=" << k << ": " << Describe(starved) << "\nnormal: " << Describe(normal);
      if (!s.mayAbsorb) {
        EXPECT_EQ(starved.newMsgs, normal.newMsgs) << "k=" << k;
        EXPECT_EQ(starved.states, normal.states) << "k=" << k;
      }
    }
    // The next call without failure gives the normal answer.
    Prepare(s.cold);
    const Outcome again = Run(s, 0);
    EXPECT_EQ(again, normal) << "after k=" << k << ": " << Describe(again)
                             << "\nnormal: " << Describe(normal);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(k, kMaxFailurePoints) << "the call never completed";
}

INSTANTIATE_TEST_SUITE_P(Exports, OomExportTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) {
                           std::string name = p.param.name;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name + (p.param.cold ? "_cold" : "_warm");
                         });

// ---- The sink: the center notifies while the library's allocations fail ------------------------

struct NotifyCase {
  const char* name;
  scripted::Notification notification;
  bool answerOnFailureKnown;  // false: either answer is allowed (see below)
  bool answerOnFailure;
};

std::vector<NotifyCase> NotifyCases() {
  std::vector<NotifyCase> cases;
  scripted::Notification n;
  n.kind = scripted::Notify::NewContent;
  n.account = u"alice \u4e2d";
  n.taxpayerNo = u"91";
  n.records = {Record(1), Record(2), Record(3)};
  // A failure while building the JSON answers false; one while converting for the host is
  // caught as written and answers true.
  cases.push_back({"NewContent", n, false, false});
  n.records = {Record(-1)};
  cases.push_back({"NewContentMarker", n, false, false});
  scripted::Notification st;
  st.kind = scripted::Notify::StateChanged;
  st.id = 9;
  st.bizCode = u"B\"9";
  st.state = -1;
  st.stateType = 2;
  cases.push_back({"StateChanged", st, true, false});
  scripted::Notification tx;
  tx.kind = scripted::Notify::StateText;
  tx.text = u"msgID=9;state=1;\r\n\u4e2d";
  cases.push_back({"StateText", tx, true, false});
  return cases;
}

class OomNotifyTest : public OomTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(OomNotifyTest, NoExceptionEscapesAndTheNextNotificationArrives) {
  const NotifyCase& c = GetParam();
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  api().RegisterStateCallBack(HostCallbacks::State(0));

  auto fire = [&](uint64_t failAt, bool& answer) {
    HostCallbacks::Reset();
    scripted::FireResult r;
    if (failAt == 0) {
      r = center().Fire(c.notification);
    } else {
      ArmedScope armed(failAt);
      r = center().Fire(c.notification);
    }
    EXPECT_TRUE(r.delivered);
    EXPECT_EQ(r.sinks, 1);
    answer = r.answer;
    return HostCallbacks::NewMsgCount() + HostCallbacks::StateCount();
  };

  bool normalAnswer = false;
  ASSERT_EQ(fire(0, normalAnswer), 1u);
  ASSERT_TRUE(normalAnswer);
  const auto normalMsgs = HostCallbacks::NewMsgs();
  const auto normalStates = HostCallbacks::States();

  Tally& tally = Tallies()[std::string("sink.") + c.name];
  uint64_t k = 1;
  for (; k <= kMaxFailurePoints; ++k) {
    bool answer = false;
    const size_t delivered = fire(k, answer);
    if (!AllocationFailed()) {
      EXPECT_EQ(delivered, 1u);
      EXPECT_TRUE(answer);
      break;
    }
    ++tally.points;
    ++tally.outOfMemory;
    EXPECT_EQ(delivered, 0u) << "k=" << k << ": the host got a callback from a failed build";
    if (c.answerOnFailureKnown) {
      EXPECT_EQ(answer, c.answerOnFailure) << "k=" << k;
    }

    bool again = false;
    EXPECT_EQ(fire(0, again), 1u) << "after k=" << k;
    EXPECT_TRUE(again);
    if (!HostCallbacks::NewMsgs().empty() && !normalMsgs.empty()) {
      EXPECT_EQ(HostCallbacks::NewMsgs()[0].json, normalMsgs[0].json);
    }
    if (!HostCallbacks::States().empty() && !normalStates.empty()) {
      EXPECT_EQ(HostCallbacks::States()[0].text, normalStates[0].text);
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(k, kMaxFailurePoints);
  EXPECT_GT(tally.points, 0u) << "no allocation of the library was seen";
}

INSTANTIATE_TEST_SUITE_P(Sink, OomNotifyTest, ::testing::ValuesIn(NotifyCases()),
                         [](const ::testing::TestParamInfo<NotifyCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace qv::stress
