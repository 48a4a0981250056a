// Teardown as a host does it, through the real library: Release while other threads are inside
// exports, Release beside Release and beside the center's notifications, RemoveMsgCallBack beside
// notifications, an export inside a notification while another thread releases, a fork while a
// lock of the library is held, and a process that exits while its threads are inside exports.
// Every row: every call answers a documented code, nothing waits for ever (each row runs under a
// watchdog that ends the process), and the sanitizer builds report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alice.h"
#include "bundled_folder.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "test_library.h"
#include "test_text.h"

namespace qv::test {
namespace {

constexpr const char* kFeed =
    "msg|440300|91440300MA5TEST001|alice|1|TAX01|First|Tax|2026-01-01 09:00:00\n"
    "msg|440300|91440300MA5TEST001|alice|2|POL01|Second|Policy|2026-01-02 09:00:00\n";

// Ends the process when a row has not finished in time: a call that waits for ever would
// otherwise hold the whole suite.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(90), [&] { return done_; })) {
      std::fprintf(stderr, "FAILED: %s still running after 90 s (a call waits for ever)\n", what_);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  const char* what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Runs `body(i)` on `n` threads until Stop(); counts the answers outside `allowed`.
class Workers {
 public:
  void Start(int n, std::function<int32_t(int)> body, std::vector<int32_t> allowed) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this, i, body, allowed] {
        while (!stop_.load()) {
          const int32_t code = body(i);
          ++calls_;
          bool ok = false;
          for (int32_t a : allowed) ok = ok || a == code;
          if (!ok) {
            ++wrong_;
            last_wrong_ = code;
          }
        }
      });
    }
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  int64_t calls() const { return calls_.load(); }
  int64_t wrong() const { return wrong_.load(); }
  int32_t lastWrong() const { return last_wrong_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> calls_{0}, wrong_{0};
  std::atomic<int32_t> last_wrong_{0};
};

constexpr int32_t kVoid = -100;  // what a void export is recorded as

std::atomic<int64_t> gNewMsgs{0}, gStates{0};
void QV_CALL CountNew(const char*, const char*, const char*) { ++gNewMsgs; }
void QV_CALL CountState(const char*) { ++gStates; }

// ---- Release beside each kind of export ------------------------------------------------------

enum class Kind { kQuery, kCommand, kLogging, kListAtBound, kAddLocalMsg };
enum class Center { kScripted, kBundled };

struct ExportCase {
  Kind kind;
  Center center;
};

const char* KindName(Kind kind) {
  static const char* kNames[] = {"Query", "Command", "Logging", "ListAtBound", "AddLocalMsg"};
  return kNames[static_cast<int>(kind)];
}

// One call of the kind; `buffer` is the thread's own result buffer.
int32_t CallKind(const QuenvarApi& api, Kind kind, std::string& buffer) {
  switch (kind) {
    case Kind::kQuery: {
      int32_t count = -1;
      return api.GetUnreadMsgCount(QV_ALICE, &count);
    }
    case Kind::kCommand:
      return api.SetContentRemind(QV_ALICE "msgID=1;needRemind=1;");
    case Kind::kLogging:
      api.TriggerGetData(QV_ALICE "areaCode=440300;");
      return kVoid;
    case Kind::kListAtBound:
      return api.GetMsgList("pageNo=1;pageSize=2000;" QV_ALICE, buffer.data());
    case Kind::kAddLocalMsg: {
      char params[QV_ADDLOCAL_BUFFER_SIZE] = QV_ALICE "title=local;bizCode=LOC01;";
      return api.AddLocalMsg(params);
    }
  }
  return -1;
}

std::vector<int32_t> Answers(Kind kind) {
  switch (kind) {
    case Kind::kLogging:
      return {kVoid};
    case Kind::kListAtBound:
      return {0, 1};  // the document fits, or is larger than the host's buffer
    case Kind::kCommand:
      return {0, 2};  // the bundled center refuses a message that its fresh feed has not loaded
    default:
      return {0};
  }
}

std::unique_ptr<LibraryFolder> MakeFolder(Center center) {
  return center == Center::kBundled ? BundledFolder(kFeed)
                                    : LibraryFolder::Create(CenterVariant::kFull);
}

// A list whose document stands at the host buffer's size, so that it is rendered through the
// scratch blocks: records with long titles, about 0.9 MB in all.
void ScriptListAtBound(scripted::IScriptedControl& center) {
  scripted::ListAnswer list;
  list.records.resize(700);
  for (size_t i = 0; i < list.records.size(); ++i) {
    list.records[i].ID = static_cast<int32_t>(i + 1);
    list.records[i].title = std::u16string(1000, u'x');
  }
  list.total = 700;
  center.SetList(scripted::Op::GetMsgList, list);
}

class ReleaseBesideExportTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ReleaseBesideExportTest, EveryCallAnswersAndEveryAdapterIsReleasedOnce) {
  const ExportCase c = GetParam();
  auto lib = MakeFolder(c.center);
  ASSERT_NE(lib, nullptr);
  const QuenvarApi& api = lib->api();
  if (c.center == Center::kScripted && c.kind == Kind::kListAtBound) {
    ScriptListAtBound(*lib->control());
  }
  api.RegisterNewMsgCallBack(&CountNew);
  Watchdog watchdog("Release beside exports");
  Workers workers;
  workers.Start(
      4,
      [&](int) {
        thread_local std::string buffer(QV_RESULT_BUFFER_SIZE, '\0');
        return CallKind(api, c.kind, buffer);
      },
      Answers(c.kind));
  // Released every 2 ms while the workers call, as a host's main thread may on exit.
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    api.Release();
    api.RegisterNewMsgCallBack(&CountNew);
  }
  workers.Stop();
  api.Release();
  EXPECT_GT(workers.calls(), 0);
  EXPECT_EQ(workers.wrong(), 0) << "last unexpected answer " << workers.lastWrong();
  if (c.center == Center::kScripted) {
    // Every adapter built was released, each once. On a mismatch the order of the two, with the
    // calls between them, tells a lost release from a second build.
    std::string order;
    for (const scripted::Call& call : lib->control()->Calls()) {
      if (call.op == scripted::Op::GetMsgCenter) order += 'G';
      if (call.op == scripted::Op::ReleaseCenter) order += 'R';
      if (call.op != scripted::Op::GetMsgCenter && call.op != scripted::Op::ReleaseCenter &&
          !order.empty() && order.back() != '.')
        order += '.';
    }
    EXPECT_EQ(lib->control()->CountOf(scripted::Op::GetMsgCenter),
              lib->control()->CountOf(scripted::Op::ReleaseCenter))
        << "G: GetMsgCenter, R: ReleaseCenter, '.': other calls between: " << order;
  }
}

std::vector<ExportCase> ExportCases() {
  std::vector<ExportCase> cases;
  for (Center center : {Center::kScripted, Center::kBundled}) {
    for (Kind kind :
         {Kind::kQuery, Kind::kCommand, Kind::kLogging, Kind::kListAtBound, Kind::kAddLocalMsg}) {
      cases.push_back({kind, center});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Teardown, ReleaseBesideExportTest, ::testing::ValuesIn(ExportCases()),
                         [](const ::testing::TestParamInfo<ExportCase>& p) {
                           return std::string(p.param.center == Center::kBundled ? "Bundled_"
                                                                                 : "Scripted_") +
                                  KindName(p.param.kind);
                         });

// ---- Release beside Release, and beside the center's notifications ---------------------------

TEST(TeardownTest, ReleaseBesideReleaseReleasesEachAdapterOnce) {
  auto lib = LibraryFolder::Create(CenterVariant::kFull);
  ASSERT_NE(lib, nullptr);
  const QuenvarApi& api = lib->api();
  Watchdog watchdog("Release beside Release");
  Workers releasers, callers;
  releasers.Start(3,
                  [&](int) {
                    api.Release();
                    return kVoid;
                  },
                  {kVoid});
  callers.Start(3,
                [&](int) {
                  int32_t count = -1;
                  return api.GetUnreadMsgCount(QV_ALICE, &count);
                },
                {0});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  releasers.Stop();
  callers.Stop();
  api.Release();
  EXPECT_EQ(callers.wrong(), 0) << "last unexpected answer " << callers.lastWrong();
  EXPECT_GT(lib->control()->CountOf(scripted::Op::GetMsgCenter), 1);
  EXPECT_EQ(lib->control()->CountOf(scripted::Op::GetMsgCenter),
            lib->control()->CountOf(scripted::Op::ReleaseCenter));
}

// The center's thread delivers without pause while the host releases, registers again and the
// delivery starts again; with a center that waits for its thread in ReleaseCenter and without.
// The callbacks call an export themselves, as hosts do.
class ReleaseWhileDeliveringTest : public ::testing::TestWithParam<bool> {};

const QuenvarApi* gApi = nullptr;
std::atomic<int64_t> gInnerWrong{0};
void QV_CALL QueryingNew(const char*, const char*, const char*) {
  int32_t count = -1;
  const int32_t code = gApi->GetUnreadMsgCount(QV_ALICE, &count);
  if (code != 0 && code != 2) ++gInnerWrong;
  ++gNewMsgs;
}

TEST_P(ReleaseWhileDeliveringTest, NotificationsStopAndNothingWaitsForItself) {
  auto lib = LibraryFolder::Create(CenterVariant::kFull);
  ASSERT_NE(lib, nullptr);
  lib->control()->SetWaitsForItself(GetParam());
  const QuenvarApi& api = lib->api();
  gApi = &api;
  gInnerWrong = 0;
  Watchdog watchdog("Release while the center delivers");
  Workers callers;
  callers.Start(2,
                [&](int) {
                  int32_t count = -1;
                  return api.GetUnreadMsgCount(QV_ALICE, &count);
                },
                {0});
  const int64_t before = gNewMsgs.load();
  for (int i = 0; i < 60; ++i) {
    api.RegisterNewMsgCallBack(&QueryingNew);
    lib->control()->StartContinuous(AliceNewContent());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    api.Release();
  }
  callers.Stop();
  api.Release();
  EXPECT_GT(gNewMsgs.load(), before);
  EXPECT_EQ(gInnerWrong.load(), 0);
  EXPECT_EQ(callers.wrong(), 0) << "last unexpected answer " << callers.lastWrong();
  EXPECT_EQ(lib->control()->CountOf(scripted::Op::GetMsgCenter),
            lib->control()->CountOf(scripted::Op::ReleaseCenter));
}

INSTANTIATE_TEST_SUITE_P(Teardown, ReleaseWhileDeliveringTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "CenterWaitsForItsThread" : "CenterWaitsNot";
                         });

// RemoveMsgCallBack and registration on host threads while the center's thread delivers one
// notification after another, with a Release now and then; the center's RemoveMsgNotify waits
// for the delivery in progress.
TEST(TeardownTest, RemoveMsgCallBackBesideNotifications) {
  auto lib = LibraryFolder::Create(CenterVariant::kFull);
  ASSERT_NE(lib, nullptr);
  lib->control()->SetWaitsForItself(true);
  const QuenvarApi& api = lib->api();
  gApi = &api;
  gInnerWrong = 0;
  Watchdog watchdog("RemoveMsgCallBack beside notifications");
  Workers hosts, center;
  hosts.Start(4,
              [&](int i) {
                if (i < 2) {
                  api.RemoveMsgCallBack();
                } else {
                  api.RegisterNewMsgCallBack(&QueryingNew);
                  api.RegisterStateCallBack(&CountState);
                }
                return kVoid;
              },
              {kVoid});
  center.Start(1,
               [&](int) {
                 lib->control()->Fire(AliceNewContent());
                 return kVoid;
               },
               {kVoid});
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    api.Release();
  }
  hosts.Stop();
  center.Stop();
  api.Release();
  EXPECT_EQ(gInnerWrong.load(), 0);
  EXPECT_EQ(lib->control()->CountOf(scripted::Op::GetMsgCenter),
            lib->control()->CountOf(scripted::Op::ReleaseCenter));
}

// ---- An export inside a notification while another thread is in Release ---------------------

// The callback calls GetUnreadMsgCount until it answers as without a center: the Release on the
// host's thread has taken the adapter out of reach and waits in ReleaseCenter for this very
// notification. A call that waited for that Release would wait for ever.
struct InsideRelease {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false;
  std::vector<int32_t> codes;
};
InsideRelease gInside;

void QV_CALL QueryUntilNoCenter(const char*, const char*, const char*) {
  {
    std::lock_guard lock(gInside.mu);
    gInside.inside = true;
  }
  gInside.cv.notify_all();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int32_t code = 0;
  while (code != 2 && std::chrono::steady_clock::now() < end) {
    int32_t count = -1;
    code = gApi->GetUnreadMsgCount(QV_ALICE, &count);
    std::lock_guard lock(gInside.mu);
    gInside.codes.push_back(code);
    if (code != 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(TeardownTest, ExportInsideANotificationOfTheAdapterBeingReleasedAnswersWithoutACenter) {
  auto lib = LibraryFolder::Create(CenterVariant::kFull);
  ASSERT_NE(lib, nullptr);
  const QuenvarApi& api = lib->api();
  gApi = &api;
  Watchdog watchdog("an export inside a notification beside Release");
  api.RegisterNewMsgCallBack(&QueryUntilNoCenter);
  std::thread center([&] { lib->control()->Fire(AliceNewContent()); });
  {
    std::unique_lock lock(gInside.mu);
    ASSERT_TRUE(gInside.cv.wait_for(lock, std::chrono::seconds(30), [] { return gInside.inside; }));
  }
  api.Release();  // returns once the notification has ended
  center.join();
  {
    std::lock_guard lock(gInside.mu);
    ASSERT_FALSE(gInside.codes.empty());
    EXPECT_EQ(gInside.codes.back(), 2) << "the call inside the notification never answered 2";
    for (int32_t code : gInside.codes) EXPECT_TRUE(code == 0 || code == 2) << code;
  }
  EXPECT_EQ(lib->LogLinesWith("answered as without a center").size(), 1u);
  EXPECT_EQ(lib->control()->CountOf(scripted::Op::ReleaseCenter), 1);
  // The next call builds a fresh adapter.
  int32_t count = -1;
  EXPECT_EQ(api.GetUnreadMsgCount(QV_ALICE, &count), 0);
  EXPECT_EQ(lib->control()->CountOf(scripted::Op::GetMsgCenter), 2);
  api.Release();
}

#if !defined(_WIN32)

// ---- A fork while a lock of the library is held (POSIX) --------------------------------------

// The child makes one call and ends; 0 when it answered `expected`. Killed (not finished) when it
// hangs.
platform::ProcessOutcome ForkAndCall(const QuenvarApi& api, int32_t expected,
                                     const std::function<bool()>& more) {
  const int pid = platform::ForkProcess();
  if (pid == 0) {
    int32_t count = -1;
    const bool ok = api.GetUnreadMsgCount(QV_ALICE, &count) == expected && (!more || more());
    std::_Exit(ok ? 0 : 3);
  }
  if (pid < 0) return {};
  return platform::WaitForChild(pid, 20000);
}

// Busy threads log while the main thread forks: the child must find the log's lock free. No
// center module: a center's own locks are the center's to keep across a fork, and its calls
// would only hide the library's.
TEST(TeardownForkTest, ChildOfAParentThatLogsOnBusyThreadsCalls) {
  auto lib = LibraryFolder::Create(CenterVariant::kNone);
  ASSERT_NE(lib, nullptr);
  const QuenvarApi& api = lib->api();
  Watchdog watchdog("forks beside logging threads");
  Workers loggers;
  loggers.Start(4,
                [&](int) {
                  int32_t count = -1;
                  return api.GetUnreadMsgCount(QV_ALICE, &count);  // writes a log line
                },
                {2});
  int hung = 0, failed = 0;
  for (int i = 0; i < 40; ++i) {
    const platform::ProcessOutcome out = ForkAndCall(api, 2, nullptr);
    if (!out.finished) ++hung;
    if (out.finished && (out.signalled || out.code != 0)) ++failed;
  }
  loggers.Stop();
  EXPECT_EQ(hung, 0) << "children that hung in their one call";
  EXPECT_EQ(failed, 0);
}

using HoldLockFn = int32_t(QV_CALL*)(int32_t order, int32_t milliseconds);

// Each lock in turn is held by another thread of the parent at the instant of the fork; the child
// takes that very lock and makes its call.
TEST(TeardownForkTest, ChildForkedWhileEachLockIsHeldFindsItFree) {
  LibraryFolder::Options options;
  options.testVariant = true;
  auto lib = LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  const QuenvarApi& api = lib->api();
  auto hold = reinterpret_cast<HoldLockFn>(platform::FindSymbol(
      platform::LoadModule(lib->path() + std::u16string(platform::LibraryFileName())),
      "QuenvarTest_HoldLock"));
  ASSERT_NE(hold, nullptr);
  Watchdog watchdog("forks while a lock is held");
  for (int32_t order = 0; order < static_cast<int32_t>(platform::LockOrder::kCount); ++order) {
    // Built with the library, all but the test variant's common folder lock, which is too.
    ASSERT_EQ(hold(order, 200), 1) << "no lock of order " << order;
    const platform::ProcessOutcome out = ForkAndCall(api, 0, [&] { return hold(order, 0) == 1; });
    EXPECT_TRUE(out.finished) << "the child hung; lock order " << order;
    EXPECT_TRUE(out.finished && !out.signalled && out.code == 0)
        << "lock order " << order << ": child ended with " << out.code;
  }
}

#endif

// ---- A process that exits while its threads are inside exports -------------------------------

// Run as its own process by the test below (disabled in a normal run): threads call exports
// against the bundled center without pause while the main thread ends the process.
TEST(TeardownExitChild, DISABLED_ExitsWhileThreadsAreInsideExports) {
  auto lib = BundledFolder(kFeed);
  if (lib == nullptr) std::_Exit(4);
  const QuenvarApi& api = lib->api();
  api.RegisterNewMsgCallBack(&CountNew);
  auto* workers = new Workers;  // still running when the process ends
  workers->Start(4,
                 [&](int i) -> int32_t {
                   thread_local std::string buffer(QV_RESULT_BUFFER_SIZE, '\0');
                   static const Kind kinds[] = {Kind::kQuery, Kind::kListAtBound, Kind::kLogging,
                                                Kind::kAddLocalMsg};
                   return CallKind(api, kinds[i % 4], buffer);
                 },
                 {0, 1, kVoid});
  while (workers->calls() < 200) std::this_thread::yield();
  std::exit(0);
}

TEST(TeardownTest, ProcessExitWithThreadsInsideExportsEndsCleanly) {
#if defined(_WIN32)
  // Wine ends the other threads before the exit path runs, and then waits for a lock one of them
  // held, where Windows ends the process instead: one such exit hung in a heavily loaded run.
  GTEST_SKIP() << "an exit beside running threads can hang under Wine (docs/api.md)";
#endif
  const std::string argv0 = ::testing::internal::GetArgvs()[0];
  const std::u16string self =
      platform::ExecutableFolder() + U16(argv0.substr(argv0.find_last_of("/\\") + 1));
  Watchdog watchdog("process exit with threads inside exports");
  for (int run = 0; run < 3; ++run) {
    const platform::ProcessOutcome out = platform::RunProcess(
        self,
        {u"--gtest_also_run_disabled_tests",
         u"--gtest_filter=TeardownExitChild.DISABLED_ExitsWhileThreadsAreInsideExports"},
        60000);
    ASSERT_TRUE(out.started);
    EXPECT_TRUE(out.finished) << "the exiting process hung";
    EXPECT_FALSE(out.signalled) << "ended by signal or exception " << out.code;
    EXPECT_EQ(out.code, 0);
  }
}

}  // namespace
}  // namespace qv::test
