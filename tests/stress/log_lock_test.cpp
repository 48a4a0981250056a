// The log's lock after an allocation failure inside an entry. The entry builds the log's path
// under its lock for the first entry of a process and for every entry while the log cannot be
// opened; a failure there, or while the logger itself is created, must neither end the process
// nor leave the lock held: the next export that logs, on another thread, returns.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include "alloc_hook.h"
#include "platform/platform.h"
#include "qv_test.h"
#include "stress_params.h"

namespace qv::stress {
namespace {

using test::CenterVariant;
using test::LibraryFolder;

constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kNoCenter = 2;
constexpr uint64_t kMaxFailurePoints = 2000;

// Runs one logging export on a thread of its own; false when it has not returned in time (the
// thread is then left blocked, and the test has failed).
bool ReturnsOnAnotherThread(const test::QuenvarApi& api, int32_t* code) {
  auto done = std::make_shared<std::promise<int32_t>>();
  std::future<int32_t> answer = done->get_future();
  std::thread([&api, done] {
    int32_t count = 0;
    done->set_value(api.GetUnreadMsgCount(kUnreadParams, &count));
  }).detach();
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
  *code = answer.get();
  return true;
}

struct LogCase {
  const char* name;
  // A folder named Quenvar.log: the log cannot be opened, so every entry builds its path again.
  bool logBlocked;
  // A fresh library for every failure point, so that each starved call is its first entry.
  bool freshLibrary;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class LogLockTest : public ::testing::TestWithParam<LogCase> {
 protected:
  std::unique_ptr<LibraryFolder> NewLibrary() {
    LibraryFolder::Options options;
    options.center = CenterVariant::kNone;
    options.load = false;
    auto lib = LibraryFolder::Create(options);
    if (lib == nullptr) return nullptr;
    if (GetParam().logBlocked) {
      EXPECT_TRUE(test::MakeFolders(lib->File(u"Quenvar.log")));
    }
    if (!lib->Load()) return nullptr;
    EXPECT_TRUE(CountOnlyModule(lib->path() + std::u16string(platform::LibraryFileName())));
    return lib;
  }
  void TearDown() override { DisarmAllocationFailure(); }
};

TEST_P(LogLockTest, EveryFailurePointLeavesTheLogUsableFromOtherThreads) {
  const LogCase& c = GetParam();
  std::vector<std::unique_ptr<LibraryFolder>> libraries;  // modules stay loaded anyway
  libraries.push_back(NewLibrary());
  ASSERT_NE(libraries.back(), nullptr);
  uint64_t k = 1;
  for (; k <= kMaxFailurePoints; ++k) {
    if (c.freshLibrary && k > 1) {
      libraries.push_back(NewLibrary());
      ASSERT_NE(libraries.back(), nullptr);
    }
    const test::QuenvarApi& api = libraries.back()->api();
    int32_t count = -1;
    int32_t starved = 0;
    {
      ArmedScope armed(k);
      starved = api.GetUnreadMsgCount(kUnreadParams, &count);
    }
    const bool failed = AllocationFailed();
    EXPECT_TRUE(starved == kNoCenter || (failed && starved == kOutOfMemory))
        << "k=" << k << " answered " << starved;
    int32_t next = 0;
    ASSERT_TRUE(ReturnsOnAnotherThread(api, &next)) << "k=" << k << ": the next call hangs";
    EXPECT_EQ(next, kNoCenter) << "k=" << k;
    if (!failed || HasFailure()) break;
  }
  EXPECT_LE(k, kMaxFailurePoints);
  EXPECT_GT(k, 1u) << "no allocation was failed";
}

INSTANTIATE_TEST_SUITE_P(Log, LogLockTest,
                         ::testing::Values(LogCase{"FirstEntry", false, true},
                                           LogCase{"FirstEntryLogBlocked", true, true},
                                           LogCase{"EveryEntryLogBlocked", true, false}),
                         [](const ::testing::TestParamInfo<LogCase>& p) { return p.param.name; });

}  // namespace
}  // namespace qv::stress
