// Release and RemoveMsgCallBack called from inside the host's callbacks, through the real library:
// with the bundled center, the scripted one, and the scripted one that waits for its own thread
// in ReleaseCenter and RemoveMsgNotify (as a center may be written). Inside the callback that
// AddLocalMsg or ModifyMsgState makes on the caller's thread the call is carried out when that
// export returns; inside a notification on the center's thread it is not carried out and leaves
// one log line. Either way nothing waits for itself and the next export works.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

enum class Center { kBundled, kScripted, kScriptedWaiting };
enum class Where {
  kCenterNew,
  kCenterState,
  kInsideAddLocalMsg,
  kInsideModifyMsgState,
  // AddLocalMsg called inside a notification on the center's thread, the call in its callback.
  kInsideAddLocalMsgInsideNotification,
};
enum class Action { kRelease, kRemoveMsgCallBack };

struct Case {
  Center center;
  Where where;
  Action action;
};

bool OnCentersThread(Where where) {
  return where == Where::kCenterNew || where == Where::kCenterState ||
         where == Where::kInsideAddLocalMsgInsideNotification;
}

// What the armed callback did. Only the first callback after arming acts; others just count.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  const QuenvarApi* api = nullptr;
  Action action = Action::kRelease;
  std::atomic<bool> armNew{false}, armState{false}, armNested{false};
  bool acted = false;  // the action returned inside the callback
  int calls = 0;
  // After a Release inside the callback: ModifyMsgState's answer there, and the callbacks its echo
  // reached (none once the release is under way).
  int32_t modifyAfterRelease = -1;
  int callbacksAfterRelease = -1;
};

Probe& P() {
  static Probe probe;
  return probe;
}

int CallsSoFar() {
  std::lock_guard lock(P().mu);
  return P().calls;
}

void Act() {
  Probe& p = P();
  if (p.action == Action::kRelease) {
    p.api->Release();
    const int before = CallsSoFar();
    p.modifyAfterRelease = p.api->ModifyMsgState(nullptr, "alice", "msgID=1;isRead=0;");
    p.callbacksAfterRelease = CallsSoFar() - before;
  } else {
    p.api->RemoveMsgCallBack();
  }
  std::lock_guard lock(p.mu);
  p.acted = true;
  p.cv.notify_all();
}

void Count() {
  std::lock_guard lock(P().mu);
  ++P().calls;
  P().cv.notify_all();
}

void QV_CALL OnNew(const char*, const char*, const char*) {
  if (P().armNested.exchange(false)) {
    P().armNew = true;
    char params[QV_ADDLOCAL_BUFFER_SIZE] = QV_ALICE "title=nested;";
    EXPECT_EQ(P().api->AddLocalMsg(params), 0);
  } else if (P().armNew.exchange(false)) {
    Act();
  }
  Count();
}

void QV_CALL OnState(const char*) {
  if (P().armState.exchange(false)) Act();
  Count();
}

// A wait that ends the process when it runs out: a call that waits for its own thread would
// otherwise keep the test waiting forever.
template <typename Pred>
void WaitOrDie(const char* what, Pred pred) {
  std::unique_lock lock(P().mu);
  if (!P().cv.wait_for(lock, std::chrono::seconds(60), pred)) {
    std::fprintf(stderr, "FAILED: still waiting for %s after 60 s (a call waits for itself)\n",
                 what);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

const char* ActionName(Action action) {
  return action == Action::kRelease ? "Release" : "RemoveMsgCallBack";
}

constexpr const char* kIgnored = "ignored: called inside a notification of the center";

class ReleaseInCallbackTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case c = GetParam();
    Probe& p = P();
    {
      std::lock_guard lock(p.mu);
      p.acted = false;
      p.calls = 0;
      p.modifyAfterRelease = p.callbacksAfterRelease = -1;
      p.action = c.action;
    }
    if (c.center == Center::kBundled) {
      lib_ = BundledFolder(
          "msg|440300|91440300MA5TEST001|alice|1|TAX01|First|Tax|2026-01-01 09:00:00\n");
    } else {
      lib_ = LibraryFolder::Create(CenterVariant::kFull);
    }
    ASSERT_NE(lib_, nullptr);
    if (c.center == Center::kScriptedWaiting) lib_->control()->SetWaitsForItself(true);
    p.api = &lib_->api();
    api().RegisterNewMsgCallBack(&OnNew);
    api().RegisterStateCallBack(&OnState);
    if (c.center == Center::kBundled && c.where != Where::kCenterNew &&
        c.where != Where::kInsideAddLocalMsgInsideNotification) {
      // Load alice's message first, unarmed, so that the calls below find it.
      api().TriggerGetData(QV_ALICE "areaCode=440300;");
      WaitOrDie("the feed's notification", [&] { return p.calls >= 1; });
    }
  }

  void TearDown() override {
    P().armNew = P().armState = P().armNested = false;
    if (lib_ != nullptr && lib_->loaded()) api().Release();
  }

  const QuenvarApi& api() const { return lib_->api(); }
  bool bundled() const { return GetParam().center == Center::kBundled; }

  // Lines of the bundled center's own log that hold `piece`.
  size_t BundledLog(const std::string& piece) const {
    const std::string log = ReadFile(lib_->File(u"Halvorne.log")).value_or("");
    size_t n = 0;
    for (size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + 1)) ++n;
    return n;
  }
  // Adapters built so far (each calls the factory once) and centers released.
  size_t Built() const {
    return bundled() ? BundledLog("center started")
                     : static_cast<size_t>(lib_->control()->CountOf(scripted::Op::GetMsgCenter));
  }
  size_t Released() const {
    return bundled() ? BundledLog("center released")
                     : static_cast<size_t>(lib_->control()->CountOf(scripted::Op::ReleaseCenter));
  }

  // Makes the callback of the case run, from a thread of its own so that a stuck callback cannot
  // stop the bounded wait; returns when that thread has finished.
  void Trigger() {
    const Case c = GetParam();
    Probe& p = P();
    std::atomic<bool> done{false};
    std::thread actor([&] {
      switch (c.where) {
        case Where::kCenterNew:
        case Where::kInsideAddLocalMsgInsideNotification:
          (c.where == Where::kCenterNew ? p.armNew : p.armNested) = true;
          if (bundled()) {
            api().TriggerGetData(QV_ALICE "areaCode=440300;");
          } else {
            lib_->control()->Fire(AliceNewContent());
          }
          break;
        case Where::kCenterState:
          p.armState = true;
          if (bundled()) {
            EXPECT_EQ(api().OpenReader("msgID=1;bizCode=TAX01;" QV_ALICE), 0);
          } else {
            scripted::Notification n;
            n.kind = scripted::Notify::StateChanged;
            n.id = 7;
            n.bizCode = u"TAX01";
            lib_->control()->Fire(n);
          }
          break;
        case Where::kInsideAddLocalMsg: {
          p.armNew = true;
          char params[QV_ADDLOCAL_BUFFER_SIZE] = QV_ALICE "title=local;";
          EXPECT_EQ(api().AddLocalMsg(params), 0);
          // The export finished its work after the callback: the ID is in the buffer.
          EXPECT_EQ(std::string(params).rfind("msgID=", 0), 0u) << params;
          break;
        }
        case Where::kInsideModifyMsgState:
          p.armState = true;
          EXPECT_EQ(api().ModifyMsgState(nullptr, "alice", "msgID=1;isRead=0;"), 0);
          break;
      }
      std::lock_guard lock(p.mu);
      done = true;
      p.cv.notify_all();
    });
    WaitOrDie(ActionName(c.action), [&] { return p.acted; });
    WaitOrDie("the call that made the callback", [&] { return done.load(); });
    actor.join();
  }

  std::unique_ptr<LibraryFolder> lib_;
};

TEST_P(ReleaseInCallbackTest, IsCarriedOutAfterTheExportOrIgnoredOnTheCentersThread) {
  const Case c = GetParam();
  const size_t builtBefore = Built();
  ASSERT_EQ(builtBefore, 1u);

  Trigger();

  const std::vector<std::string> ignored = lib_->LogLinesWith(kIgnored);
  if (c.action == Action::kRelease) {
    // Exports still answer in the rest of the callback; a release under way calls no callback.
    EXPECT_EQ(P().modifyAfterRelease, 0);
    EXPECT_EQ(P().callbacksAfterRelease, OnCentersThread(c.where) ? 1 : 0);
  }
  if (OnCentersThread(c.where)) {
    // Not carried out: one log line naming the export, nothing asked of the center.
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_NE(ignored[0].find(ActionName(c.action)), std::string::npos) << ignored[0];
    EXPECT_EQ(Released(), 0u);
    if (!bundled()) {
      EXPECT_EQ(lib_->control()->CountOf(scripted::Op::RemoveMsgNotify), 0);
    }
    // The same call from a thread of the host's own does it.
    if (c.action == Action::kRelease) {
      api().Release();
      EXPECT_EQ(Released(), 1u);
    } else {
      api().RemoveMsgCallBack();
      if (!bundled()) {
        EXPECT_EQ(lib_->control()->CountOf(scripted::Op::RemoveMsgNotify), 1);
      }
    }
  } else {
    EXPECT_TRUE(ignored.empty()) << ignored[0];
    if (c.action == Action::kRelease) {
      // Carried out before the export returned, after the export's own calls to the center.
      EXPECT_EQ(Released(), 1u);
      if (!bundled()) {
        const std::vector<scripted::Call> calls = lib_->control()->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().op, scripted::Op::ReleaseCenter);
      }
    } else {
      EXPECT_EQ(Released(), 0u);
      if (!bundled()) {
        const std::vector<scripted::Call> calls = lib_->control()->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().op, scripted::Op::RemoveMsgNotify);
        EXPECT_TRUE(lib_->control()->MsgSinks().empty());
      }
    }
  }

  // The next export works: after a release it builds a new adapter, without the old callbacks.
  int32_t count = -1;
  EXPECT_EQ(api().GetUnreadMsgCount(QV_ALICE, &count), 0);
  EXPECT_EQ(Built(), c.action == Action::kRelease ? 2u : 1u);
  char params[QV_ADDLOCAL_BUFFER_SIZE] = QV_ALICE "title=after;";
  const int callsBefore = CallsSoFar();
  EXPECT_EQ(api().AddLocalMsg(params), 0);
  std::lock_guard lock(P().mu);
  EXPECT_EQ(P().calls - callsBefore, c.action == Action::kRelease ? 0 : 1)
      << "the new-message callback inside AddLocalMsg";
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Center center : {Center::kBundled, Center::kScripted, Center::kScriptedWaiting}) {
    for (Where where :
         {Where::kCenterNew, Where::kCenterState, Where::kInsideAddLocalMsg,
          Where::kInsideModifyMsgState, Where::kInsideAddLocalMsgInsideNotification}) {
      for (Action action : {Action::kRelease, Action::kRemoveMsgCallBack}) {
        cases.push_back({center, where, action});
      }
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* kCenter[] = {"Bundled", "Scripted", "ScriptedWaiting"};
  static const char* kWhere[] = {"CenterNew", "CenterState", "InsideAddLocalMsg",
                                 "InsideModifyMsgState", "InsideAddLocalMsgInsideNotification"};
  return std::string(kCenter[static_cast<int>(info.param.center)]) + "_" +
         kWhere[static_cast<int>(info.param.where)] + "_" + ActionName(info.param.action);
}

INSTANTIATE_TEST_SUITE_P(ThreeCenters, ReleaseInCallbackTest, ::testing::ValuesIn(AllCases()),
                         CaseName);

}  // namespace
}  // namespace qv::test
