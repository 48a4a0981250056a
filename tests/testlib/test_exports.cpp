// Exports of the test variant only: seams the tests drive, never part of the host API.
#include <cstdint>

#include "frame/frame.h"
#include "platform/common_folder_seam.h"
#include "quenvar/quenvar.h"

#if defined(_WIN32)
#include "alloc_failure.h"
#else
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/for_tests.h"
#endif

using namespace qv;

// Replaces the system common folder ("OrvCommon.ini" lives there), so tests need no system folder;
// null or empty restores the default.
extern "C" QV_API void QV_CALL QuenvarTest_SetCommonFolder(const char16_t* folder) {
  GuardedVoid([&] { platform::SetSystemCommonFolderForTesting(folder ? folder : u""); });
}

#if defined(_WIN32)
// The allocation failure of this module (see alloc_failure.h); natively the test executable
// replaces operator new itself and the library binds to it.
extern "C" QV_API void QV_CALL QuenvarTest_FailAllocations(uint32_t from, int32_t persistent) {
  testlib::FailAllocations(from, persistent != 0);
}
extern "C" QV_API uint32_t QV_CALL QuenvarTest_CountedAllocations(void) {
  return testlib::CountedAllocations();
}
extern "C" QV_API int32_t QV_CALL QuenvarTest_AllocationFailed(void) {
  return testlib::AllocationFailed() ? 1 : 0;
}
#endif

#if !defined(_WIN32)
// Holds the library's lock of that order (platform::LockOrder) for `milliseconds` on a thread of
// its own and returns once that thread holds it; with 0 takes and leaves it on this thread. 1 when
// the lock exists; 0 otherwise.
extern "C" QV_API int32_t QV_CALL QuenvarTest_HoldLock(int32_t order, int32_t milliseconds) {
  if (order < 0 || order >= static_cast<int32_t>(platform::LockOrder::kCount)) return 0;
  const auto which = static_cast<platform::LockOrder>(order);
  if (milliseconds <= 0)
    return platform::WhileLockHeld(
               which, [](void*) {}, nullptr)
               ? 1
               : 0;
  struct Hold {
    Hold(platform::LockOrder w, std::chrono::milliseconds t) : which(w), time(t) {}
    platform::LockOrder which;
    std::chrono::milliseconds time;
    std::atomic<int32_t> state{-1};  // -1 not yet, 1 held, 0 no such lock
  };
  auto hold = std::make_shared<Hold>(which, std::chrono::milliseconds(milliseconds));
  std::thread([hold] {
    const bool found = platform::WhileLockHeld(
        hold->which,
        [](void* arg) {
          auto* h = static_cast<Hold*>(arg);
          h->state.store(1);
          std::this_thread::sleep_for(h->time);
        },
        hold.get());
    if (!found) hold->state.store(0);
  }).detach();
  while (hold->state.load() < 0) std::this_thread::yield();
  return hold->state.load();
}
#endif
