// Exports called from inside the host's callbacks, through the real library, with the bundled
// center and with the scripted one: on the center's notification thread (NewMsgCallBack and
// StateCallBack) and on the caller's own thread (inside AddLocalMsg and ModifyMsgState). Every
// export but Release and RemoveMsgCallBack (release_in_callback_test.cpp) must answer as it does
// outside a callback, and none may wait for the thread it runs on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alice.h"
#include "bundled_folder.h"
#include "test_library.h"

namespace qv::test {
namespace {

constexpr int32_t kVoid = 0;  // what a void export is recorded as

// One export called from inside a callback, and what it must answer there (both centers answer 0
// to every one of these texts).
struct InnerCall {
  const char* name;
  int32_t (*call)(const QuenvarApi&);
};

void QV_CALL ProbeNew(const char*, const char*, const char*);
void QV_CALL ProbeState(const char*);

std::string& ResultBuffer() {
  // One per thread: the center's thread and the caller's may both be inside a callback.
  thread_local std::string buffer(QV_RESULT_BUFFER_SIZE, '\0');
  return buffer;
}

const InnerCall kInnerCalls[] = {
    {"GetUnreadMsgCount",
     [](const QuenvarApi& a) {
       int32_t count = -1;
       const int32_t code = a.GetUnreadMsgCount(QV_ALICE, &count);
       return code == 0 && count < 0 ? -100 : code;  // a success must write the count
     }},
    {"GetMsgList",
     [](const QuenvarApi& a) {
       return a.GetMsgList("pageNo=1;pageSize=5;" QV_ALICE, ResultBuffer().data());
     }},
    {"GetLatestMsgList",
     [](const QuenvarApi& a) {
       return a.GetLatestMsgList(QV_ALICE "count=5;processType=all;", ResultBuffer().data());
     }},
    {"OpenReader",
     [](const QuenvarApi& a) { return a.OpenReader("msgID=1;bizCode=TAX01;" QV_ALICE); }},
    {"SetContentRemind",
     [](const QuenvarApi& a) { return a.SetContentRemind(QV_ALICE "msgID=1;needRemind=1;"); }},
    {"ModifyMsgState",
     [](const QuenvarApi& a) { return a.ModifyMsgState(nullptr, "alice", "msgID=2;isRead=1;"); }},
    {"AddLocalMsg",
     [](const QuenvarApi& a) {
       char params[QV_ADDLOCAL_BUFFER_SIZE] = QV_ALICE "title=inner;bizCode=LOC01;";
       return a.AddLocalMsg(params);
     }},
    {"GetADPicture",
     [](const QuenvarApi& a) {
       return a.GetADPicture("softcode=QVTEST;personAccount=alice;token=t;origin=1;",
                             ResultBuffer().data());
     }},
    {"SendShortMsg",
     [](const QuenvarApi& a) {
       return a.SendShortMsg("mobile=13800138000;content=hi;token=t;object=o;");
     }},
    {"DeleteContentMsg",
     [](const QuenvarApi& a) { return a.DeleteContentMsg("msgID=2;" QV_ALICE); }},
    {"DeleteAllMsg",
     [](const QuenvarApi& a) { return a.DeleteAllMsg("taxpayerNo=;personAccount=bob;token=t;"); }},
    {"SetNetProxy",
     [](const QuenvarApi& a) {
       a.SetNetProxy("proxy=127.0.0.1:8080;");
       return kVoid;
     }},
    {"TriggerGetData",
     [](const QuenvarApi& a) {
       a.TriggerGetData(QV_ALICE "areaCode=440300;");
       return kVoid;
     }},
    {"RegisterNewMsgCallBack",
     [](const QuenvarApi& a) {
       a.RegisterNewMsgCallBack(&ProbeNew);
       return kVoid;
     }},
    {"RegisterStateCallBack",
     [](const QuenvarApi& a) {
       a.RegisterStateCallBack(&ProbeState);
       return kVoid;
     }},
};

// What the probe callbacks saw. Only the first callback of the armed kind runs the table; any
// other (the nested ones the table itself causes included) just counts.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  const QuenvarApi* api = nullptr;
  std::atomic<bool> armNew{false}, armState{false};
  int newCalls = 0, stateCalls = 0;
  bool ran = false;
  std::thread::id ranOn;
  std::vector<int32_t> codes;
};

Probe& P() {
  static Probe probe;
  return probe;
}

void RunTable() {
  Probe& p = P();
  std::vector<int32_t> codes;
  for (const InnerCall& inner : kInnerCalls) codes.push_back(inner.call(*p.api));
  std::lock_guard lock(p.mu);
  p.codes = std::move(codes);
  p.ran = true;
  p.ranOn = std::this_thread::get_id();
  p.cv.notify_all();
}

void QV_CALL ProbeNew(const char*, const char*, const char*) {
  if (P().armNew.exchange(false)) RunTable();
  std::lock_guard lock(P().mu);
  ++P().newCalls;
  P().cv.notify_all();
}

void QV_CALL ProbeState(const char*) {
  if (P().armState.exchange(false)) RunTable();
  std::lock_guard lock(P().mu);
  ++P().stateCalls;
  P().cv.notify_all();
}

// A wait that ends the process when it runs out: a deadlock inside a callback would otherwise
// keep the library's Release (and so the test) waiting forever.
template <typename Pred>
void WaitOrDie(const char* what, Pred pred) {
  std::unique_lock lock(P().mu);
  if (!P().cv.wait_for(lock, std::chrono::seconds(60), pred)) {
    std::fprintf(stderr, "FAILED: still waiting for %s after 60 s (a callback is stuck)\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

enum class Where { kCenterNew, kCenterState, kInsideAddLocalMsg, kInsideModifyMsgState };

const char* Name(Where where) {
  switch (where) {
    case Where::kCenterNew:
      return "NewMsgCallBack on the center's thread";
    case Where::kCenterState:
      return "StateCallBack on the center's thread";
    case Where::kInsideAddLocalMsg:
      return "NewMsgCallBack inside AddLocalMsg";
    case Where::kInsideModifyMsgState:
      return "StateCallBack inside ModifyMsgState";
  }
  return "?";
}

struct Case {
  Where where;
  bool bundled;
};

class CallbackReentryTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    Probe& p = P();
    {
      std::lock_guard lock(p.mu);
      p.newCalls = p.stateCalls = 0;
      p.ran = false;
      p.codes.clear();
    }
    if (GetParam().bundled) {
      lib_ = BundledFolder(
          "msg|440300|91440300MA5TEST001|alice|1|TAX01|First|Tax|2026-01-01 09:00:00\n"
          "msg|440300|91440300MA5TEST001|alice|2|POL01|Second|Policy|2026-01-02 09:00:00\n"
          "ad|*|QVTEST|*|{\"picture\":\"banner.png\"}\n");
    } else {
      lib_ = LibraryFolder::Create(CenterVariant::kFull);
    }
    ASSERT_NE(lib_, nullptr);
    p.api = &lib_->api();
    api().RegisterNewMsgCallBack(&ProbeNew);
    api().RegisterStateCallBack(&ProbeState);
  }

  void TearDown() override {
    if (lib_ != nullptr && lib_->loaded()) api().Release();
    P().armNew = P().armState = false;
  }

  const QuenvarApi& api() const { return lib_->api(); }

  // Makes the center send one notification of the kind from its own thread.
  void Notify(bool newMessages) {
    if (GetParam().bundled) {
      if (newMessages) {
        api().TriggerGetData(QV_ALICE "areaCode=440300;");
      } else {
        ASSERT_EQ(api().OpenReader("msgID=1;bizCode=TAX01;" QV_ALICE), 0);
      }
      return;
    }
    scripted::Notification n;
    if (newMessages) {
      n = AliceNewContent();
      n.records[0].title = u"Seven";
    } else {
      n.kind = scripted::Notify::StateChanged;
      n.id = 7;
      n.bizCode = u"TAX01";
      n.state = 1;
      n.stateType = 1;
    }
    lib_->control()->Fire(n);
  }

  std::unique_ptr<LibraryFolder> lib_;
};

TEST_P(CallbackReentryTest, EveryExportButReleaseAndRemoveAnswersAsUsualInsideACallback) {
  const Case c = GetParam();
  Probe& p = P();
  if (c.bundled && c.where != Where::kCenterNew) {
    // Load alice's messages first, unarmed, so the calls below find them.
    api().TriggerGetData(QV_ALICE "areaCode=440300;");
    WaitOrDie("the feed's notification", [&] { return p.newCalls >= 1; });
  }

  std::thread::id caller;
  std::atomic<bool> acted{false};
  // The trigger runs on a thread of its own so that a stuck callback cannot stop the bounded
  // wait below.
  std::thread actor([&] {
    caller = std::this_thread::get_id();
    switch (c.where) {
      case Where::kCenterNew:
        p.armNew = true;
        Notify(true);
        break;
      case Where::kCenterState:
        p.armState = true;
        Notify(false);
        break;
      case Where::kInsideAddLocalMsg: {
        p.armNew = true;
        char params[QV_ADDLOCAL_BUFFER_SIZE] = QV_ALICE "title=outer;";
        EXPECT_EQ(api().AddLocalMsg(params), 0);
        break;
      }
      case Where::kInsideModifyMsgState:
        p.armState = true;
        // Message 1 is unread already: the center reports no change, only the echo comes.
        EXPECT_EQ(api().ModifyMsgState(nullptr, "alice", "msgID=1;isRead=0;"), 0);
        break;
    }
    acted = true;
  });
  WaitOrDie(Name(c.where), [&] { return p.ran; });
  actor.join();
  ASSERT_TRUE(acted);

  std::lock_guard lock(p.mu);
  if (c.where == Where::kCenterNew || c.where == Where::kCenterState) {
    EXPECT_NE(p.ranOn, caller) << "expected the center's thread";
  } else {
    EXPECT_EQ(p.ranOn, caller) << "expected the calling thread";
  }
  ASSERT_EQ(p.codes.size(), std::size(kInnerCalls));
  for (size_t i = 0; i < p.codes.size(); ++i) {
    EXPECT_EQ(p.codes[i], 0) << kInnerCalls[i].name << " inside " << Name(c.where);
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* kWhere[] = {"CenterNew", "CenterState", "InsideAddLocalMsg",
                                 "InsideModifyMsgState"};
  return std::string(info.param.bundled ? "Bundled_" : "Scripted_") +
         kWhere[static_cast<int>(info.param.where)];
}

INSTANTIATE_TEST_SUITE_P(
    BothCenters, CallbackReentryTest,
    ::testing::Values(Case{Where::kCenterNew, true}, Case{Where::kCenterState, true},
                      Case{Where::kInsideAddLocalMsg, true},
                      Case{Where::kInsideModifyMsgState, true}, Case{Where::kCenterNew, false},
                      Case{Where::kCenterState, false}, Case{Where::kInsideAddLocalMsg, false},
                      Case{Where::kInsideModifyMsgState, false}),
    CaseName);

}  // namespace
}  // namespace qv::test
