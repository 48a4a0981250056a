// Sixteen host threads make their first export call at the same moment: one adapter, one
// GetMsgCenter, one sink.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qv_test.h"

namespace qv::test {
namespace {

using scripted::Call;
using scripted::Op;

// Keep this a multiple of four: i % 4 deals the threads out to four exports, and the checks below
// expect exactly kThreads / 4 = 4 center calls of each kind.
constexpr int kThreads = 16;
constexpr int kRounds = 8;  // each round a fresh library instance

// Lets every thread go once all have arrived. Not std::latch: without a futex (MinGW), GCC 12's
// atomic waits stand on a shared pool of condition variables, and one run of this test hung under
// Wine on a loaded machine, most likely in its latch.
class StartGate {
 public:
  explicit StartGate(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

TEST(FirstCallRace, SixteenThreadsBuildExactlyOneAdapter) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto lib = LibraryFolder::Create(CenterVariant::kFull);
    ASSERT_NE(lib, nullptr);
    scripted::IScriptedControl* center = lib->control();
    ASSERT_NE(center, nullptr);
    const QuenvarApi& api = lib->api();

    StartGate start(kThreads);
    std::vector<int32_t> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.ArriveAndWait();
        switch (i % 4) {
          case 0:
            api.RemoveMsgCallBack();
            results[i] = 0;
            break;
          case 1:
            api.RegisterStateCallBack(HostCallbacks::State(0));
            results[i] = 0;
            break;
          case 2:
            results[i] = api.OpenReader("msgID=3;bizCode=b;");
            break;
          default:
            results[i] = api.DeleteAllMsg("");
            break;
        }
      });
    }
    for (auto& t : threads) t.join();

    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 0) << "thread " << i;
    const std::vector<Call> calls = center->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].op, Op::GetMsgCenter);
    EXPECT_EQ(center->CountOf(Op::GetMsgCenter), 1);
    EXPECT_EQ(center->CountOf(Op::RemoveMsgNotify), kThreads / 4);
    EXPECT_EQ(center->CountOf(Op::RegisterStateNotify), kThreads / 4);
    EXPECT_EQ(center->CountOf(Op::OpenReader), kThreads / 4);
    EXPECT_EQ(center->CountOf(Op::DeleteAllMsg), kThreads / 4);
    const void* sink = nullptr;
    for (const Call& call : calls) {
      if (call.op != Op::RemoveMsgNotify && call.op != Op::RegisterStateNotify) continue;
      if (sink == nullptr) sink = call.sink;
      EXPECT_EQ(call.sink, sink) << "a second sink means a second adapter";
    }
    EXPECT_NE(sink, nullptr);

    api.Release();
    EXPECT_EQ(center->CountOf(Op::ReleaseCenter), 1);
  }
}

}  // namespace
}  // namespace qv::test
