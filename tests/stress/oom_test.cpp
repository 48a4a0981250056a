// Allocation-failure torture: every main path of every export, and the sink's notifications, are
// run with the k-th allocation made by the library failing, for k = 1, 2, ... until a run
// completes without a failure. Each starved run must answer the code for exhausted memory (or,
// where the log or the sink swallows the failure by design, the normal answer), must leave the
// host's buffers alone, and the next unstarved call must give the normal answer. After every
// failure point every export, called from another thread, must return: a failure may not leave a
// lock held. Each path also runs while the log cannot be opened (a folder named Quenvar.log),
// where every entry builds the log's path anew, and on a fresh library copy per failure point,
// where the first entry creates the logger. Leaks are left to LeakSanitizer (native-asan) and
// valgrind.
//
// The hook counts only allocations made from the library's own code: the scripted center guards
// each operation and answers false or null when its own allocation fails, which would turn a
// starved center into a refusal (2) rather than a library failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
// Far beyond what one round of calls takes on any build; reaching it means a call is stuck.
constexpr auto kHangDeadline = std::chrono::seconds(30);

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
  // A folder named Quenvar.log keeps the log from opening: every entry tries again.
  bool blockedLog = false;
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
  const size_t writable = s.size();
  for (size_t i = 0; i < writable; ++i) {
    s.push_back(s[i]);
    s.back().blockedLog = true;
  }
  return s;
}

// Calls every export once on a thread of its own and waits for it with a deadline. A call that
// does not return means a failure left a lock held; that thread can never be joined, so the
// process reports and ends here rather than hang the suite. No call may answer out of memory:
// nothing is armed any more.
void EveryExportReturns(const QuenvarApi& api, const std::string& after) {
  std::atomic<const char*> current{""};
  std::vector<std::pair<const char*, int32_t>> codes;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread caller([&api, &current, &codes, done] {
    std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, 0);
    int32_t count = 0;
    auto record = [&](const char* name, auto&& call) {
      current.store(name);
      codes.emplace_back(name, call());
    };
    auto text = [&](const char* params) {
      std::memset(buffer.data(), 0, buffer.size());
      std::strcpy(buffer.data(), params);
      return buffer.data();
    };
    auto none = [](auto&& call) {
      return [call] {
        call();
        return 0;
      };
    };
    record("RegisterNewMsgCallBack",
           none([&] { api.RegisterNewMsgCallBack(HostCallbacks::NewMsg(0)); }));
    record("RegisterStateCallBack",
           none([&] { api.RegisterStateCallBack(HostCallbacks::State(0)); }));
    record("GetUnreadMsgCount", [&] { return api.GetUnreadMsgCount(kUnreadParams, &count); });
    record("OpenReader", [&] { return api.OpenReader(kReaderParams); });
    record("GetLatestMsgList", [&] { return api.GetLatestMsgList(kLatestParams, buffer.data()); });
    record("GetMsgList", [&] { return api.GetMsgList(kListParams, buffer.data()); });
    record("AddLocalMsg", [&] { return api.AddLocalMsg(text(kAddLocalParams)); });
    record("ModifyMsgState", [&] { return api.ModifyMsgState(nullptr, "alice", kModifyParams); });
    record("SetContentRemind", [&] { return api.SetContentRemind(kRemindParams); });
    record("DeleteContentMsg", [&] { return api.DeleteContentMsg(kDeleteParams); });
    record("DeleteAllMsg", [&] { return api.DeleteAllMsg(kDeleteParams); });
    record("GetADPicture", [&] { return api.GetADPicture(kPictureParams, text("")); });
    record("SendShortMsg", [&] { return api.SendShortMsg(kShortMsgParams); });
    record("SetNetProxy", none([&] { api.SetNetProxy(kProxyParams); }));
    record("TriggerGetData", none([&] { api.TriggerGetData(kTriggerParams); }));
    record("RemoveMsgCallBack", none([&] { api.RemoveMsgCallBack(); }));
    record("Release", none([&] { api.Release(); }));
    done->set_value();
  });
  if (finished.wait_for(kHangDeadline) != std::future_status::ready) {
    std::fprintf(stderr,
                 "[oom] FATAL: %s did not return (called from another thread after %s): a lock "
                 "was left held\n",
                 current.load(), after.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
  }
  caller.join();
  for (const auto& [name, code] : codes) {
    EXPECT_NE(code, kOutOfMemory) << name << " after " << after << ": out of memory, disarmed";
  }
}

struct Tally {
  uint64_t points = 0, outOfMemory = 0, absorbed = 0;
};
std::map<std::string, Tally>& Tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

// Tally names: "<export>/<cold|warm|fresh>[/logblocked][/persistent]" and "sink.<kind>[/...]".
bool IsVoid(std::string_view name) {
  for (const char* v : {"SetNetProxy/", "TriggerGetData/", "RegisterNewMsgCallBack/",
                        "RegisterStateCallBack/", "RemoveMsgCallBack/", "Release/"})
    if (name.substr(0, std::strlen(v)) == v) return true;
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
  test::LibraryFolder::Options FolderOptions() const override {
    test::LibraryFolder::Options options = test::LibraryTest::FolderOptions();
    options.testVariant = true;  // the DLL's failing operator new
    return options;
  }
  virtual bool BlockedLog() const { return false; }

  void SetUp() override {
    test::LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    // Nothing has been logged yet: the first entry meets the folder.
    if (BlockedLog()) {
      ASSERT_TRUE(test::MakeFolders(lib().File(u"Quenvar.log")));
    }
    ASSERT_TRUE(CountOnlyModule(lib().path() + std::u16string(platform::LibraryFileName())));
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
    // memchr, not a loop over the megabyte: thousands of runs in the debug and sanitizer builds.
    const void* zero = std::memchr(host.buffer.data(), '\0', host.buffer.size());
    o.buffer.assign(host.buffer.data(),
                    zero == nullptr
                        ? 0
                        : static_cast<size_t>(static_cast<const char*>(zero) - host.buffer.data()));
    o.count = host.count;
    for (const auto& e : HostCallbacks::NewMsgs()) o.newMsgs.push_back(e.json);
    for (const auto& e : HostCallbacks::States()) o.states.push_back(e.text);
    for (const auto& c : center().Calls()) o.centerOps.push_back(c.op);
    return o;
  }
};

class OomExportTest : public OomTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  bool BlockedLog() const override { return GetParam().blockedLog; }
};

TEST_P(OomExportTest, EveryFailurePointAnswersOutOfMemoryAndLeavesTheLibraryUsable) {
  const Scenario& s = GetParam();
  s.script(center());
  Prepare(s.cold);
  const Outcome normal = Run(s, 0);
  ASSERT_NE(normal.code, kOutOfMemory);

  const std::string path =
      std::string(s.name) + (s.cold ? "/cold" : "/warm") + (s.blockedLog ? "/logblocked" : "");
  Tally& tally = Tallies()[path];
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
    EveryExportReturns(api(), path + " k=" + std::to_string(k));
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
                           return name + (p.param.cold ? "_cold" : "_warm") +
                                  (p.param.blockedLog ? "_logblocked" : "");
                         });

// ---- The sink: the center notifies while the library's allocations fail ------------------------

struct NotifyCase {
  const char* name;
  scripted::Notification notification;
  bool answerOnFailureKnown;  // false: either answer is allowed (see below)
  bool answerOnFailure;
  bool blockedLog = false;  // a folder named Quenvar.log: every entry tries to open the log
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
  const size_t writable = cases.size();
  for (size_t i = 0; i < writable; ++i) {
    cases.push_back(cases[i]);
    cases.back().blockedLog = true;
  }
  return cases;
}

class OomNotifyTest : public OomTest, public ::testing::WithParamInterface<NotifyCase> {
 protected:
  bool BlockedLog() const override { return GetParam().blockedLog; }
};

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

  const std::string path = std::string("sink.") + c.name + (c.blockedLog ? "/logblocked" : "");
  Tally& tally = Tallies()[path];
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

    // The round of every export ends with Release: register again for the next notification.
    EveryExportReturns(api(), path + " k=" + std::to_string(k));
    api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
    api().RegisterStateCallBack(HostCallbacks::State(0));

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
                           return std::string(p.param.name) +
                                  (p.param.blockedLog ? "_logblocked" : "");
                         });

// ---- A fresh library for every failure point ----------------------------------------------------
//
// The logger is created, and the log's path built, by the first entry a library copy writes, so a
// warm library never starves them again. Here every failure point gets a fresh copy of its own
// (modules are never unloaded, so a copy is a new instance), once with the log writable and once
// held shut by a folder named Quenvar.log. With `persistent` every allocation from the k-th on
// fails, so that a failure handler that allocates (the sink's log entry, the logger it creates)
// starves too.

struct FreshCase {
  const char* name;
  std::function<void(IScriptedControl&)> script;
  // The starved call: an export (its result code, 0 for a void one) or, with `notification`, the
  // center notifying an adapter whose callbacks are registered.
  std::function<int32_t(const QuenvarApi&)> call;
  std::optional<scripted::Notification> notification;
  bool answerOnFailureKnown = false;  // notifications: whether a starved one must answer false
  bool blockedLog = false;
  bool persistent = false;
};

std::vector<FreshCase> FreshCases() {
  std::vector<FreshCase> base;
  base.push_back({"GetUnreadMsgCount",
                  [](IScriptedControl& c) {
                    scripted::CountAnswer a;
                    a.count = 5;
                    c.SetUnreadCount(a);
                  },
                  [](const QuenvarApi& api) {
                    int32_t count = -1;
                    const int32_t code = api.GetUnreadMsgCount(kUnreadParams, &count);
                    return code == 0 ? count : code;  // the count joins the normal answer
                  },
                  std::nullopt});
  base.push_back({"TriggerGetData", NoScript,
                  [](const QuenvarApi& api) {
                    api.TriggerGetData(kTriggerParams);
                    return 0;
                  },
                  std::nullopt});
  scripted::Notification content;
  content.kind = scripted::Notify::NewContent;
  content.account = u"alice";
  content.taxpayerNo = u"91";
  content.records = {Record(1), Record(2)};
  base.push_back({"sink.NewContent", NoScript, nullptr, content});
  scripted::Notification text;
  text.kind = scripted::Notify::StateText;
  text.text = u"msgID=9;state=1;";
  base.push_back({"sink.StateText", NoScript, nullptr, text, true});
  std::vector<FreshCase> cases;
  for (const FreshCase& c : base) {
    for (bool blocked : {false, true}) {
      for (bool persistent : {false, true}) {
        cases.push_back(c);
        cases.back().blockedLog = blocked;
        cases.back().persistent = persistent;
      }
    }
  }
  return cases;
}

std::string FreshName(const FreshCase& c) {
  return std::string(c.name) + "/fresh" + (c.blockedLog ? "/logblocked" : "") +
         (c.persistent ? "/persistent" : "");
}

class OomFreshLibraryTest : public ::testing::TestWithParam<FreshCase> {
 protected:
  void TearDown() override { DisarmAllocationFailure(); }

  struct Answer {
    int32_t code = 0;
    size_t callbacks = 0;  // host callbacks of a notification
    bool failed = false;   // an allocation failed
  };

  // A fresh library copy: loaded, scripted, the hook counting it, callbacks registered for a
  // notification. Null (with a failure added) when that goes wrong.
  std::unique_ptr<test::LibraryFolder> Fresh(const FreshCase& c) {
    test::LibraryFolder::Options options;
    options.load = false;
    options.testVariant = true;
    auto lib = test::LibraryFolder::Create(options);
    if (lib == nullptr) return nullptr;
    if (c.blockedLog && !test::MakeFolders(lib->File(u"Quenvar.log"))) {
      ADD_FAILURE() << "cannot block the log";
      return nullptr;
    }
    if (!lib->Load() || lib->control() == nullptr) return nullptr;
    c.script(*lib->control());
    if (!CountOnlyModule(lib->path() + std::u16string(platform::LibraryFileName()))) {
      ADD_FAILURE() << "the allocation hook cannot count this library";
      return nullptr;
    }
    if (c.notification) {
      lib->api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
      lib->api().RegisterStateCallBack(HostCallbacks::State(0));
    }
    HostCallbacks::Reset();
    return lib;
  }

  Answer Call(const FreshCase& c, test::LibraryFolder& lib, uint64_t failAt) {
    Answer a;
    HostCallbacks::Reset();
    {
      std::optional<ArmedScope> armed;
      if (failAt != 0) armed.emplace(failAt, c.persistent);
      if (c.notification) {
        const scripted::FireResult r = lib.control()->Fire(*c.notification);
        EXPECT_TRUE(r.delivered);
        EXPECT_EQ(r.sinks, 1);
        a.code = r.answer ? 1 : 0;
      } else {
        a.code = c.call(lib.api());
      }
      a.failed = failAt != 0 && AllocationFailed();
    }
    a.callbacks = HostCallbacks::NewMsgCount() + HostCallbacks::StateCount();
    return a;
  }

  static void Finish(test::LibraryFolder& lib) {
    lib.api().Release();
    lib.control()->Reset();
  }
};

TEST_P(OomFreshLibraryTest, FirstEntriesAndTheLoggerStarveWithoutAHangOrAnEnd) {
  const FreshCase& c = GetParam();
  const std::string name = FreshName(c);
  Answer normal;
  {
    auto lib = Fresh(c);
    ASSERT_NE(lib, nullptr);
    normal = Call(c, *lib, 0);
    Finish(*lib);
  }
  ASSERT_NE(normal.code, kOutOfMemory);
  if (c.notification) {
    ASSERT_EQ(normal.code, 1);
    ASSERT_EQ(normal.callbacks, 1u);
  }

  Tally& tally = Tallies()[name];
  uint64_t k = 1;
  for (; k <= kMaxFailurePoints; ++k) {
    auto lib = Fresh(c);
    ASSERT_NE(lib, nullptr);
    const Answer starved = Call(c, *lib, k);
    if (!starved.failed) {
      EXPECT_EQ(starved.code, normal.code) << "k=" << k;
      Finish(*lib);
      break;
    }
    ++tally.points;
    if (c.notification) {
      ++tally.outOfMemory;
      EXPECT_EQ(starved.callbacks, 0u)
          << "k=" << k << ": the host got a callback from a failed build";
      if (c.answerOnFailureKnown) {
        EXPECT_EQ(starved.code, 0) << "k=" << k << ": answered true";
      }
    } else if (starved.code == kOutOfMemory) {
      ++tally.outOfMemory;
    } else {
      ++tally.absorbed;
      EXPECT_EQ(starved.code, normal.code) << "k=" << k;
    }
    const std::string after = name + " k=" + std::to_string(k);
    EveryExportReturns(lib->api(), after);
    if (c.notification) {
      lib->api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
      lib->api().RegisterStateCallBack(HostCallbacks::State(0));
    }
    const Answer again = Call(c, *lib, 0);
    EXPECT_EQ(again.code, normal.code) << "after " << after;
    EXPECT_EQ(again.callbacks, normal.callbacks) << "after " << after;
    Finish(*lib);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(k, kMaxFailurePoints) << "the call never completed";
  EXPECT_GT(tally.points, 0u) << "no allocation of the library was seen";
}

INSTANTIATE_TEST_SUITE_P(FirstEntry, OomFreshLibraryTest, ::testing::ValuesIn(FreshCases()),
                         [](const ::testing::TestParamInfo<FreshCase>& p) {
                           std::string name = FreshName(p.param);
                           for (char& ch : name)
                             if (ch == '.' || ch == '/') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace qv::stress
