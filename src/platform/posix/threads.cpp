// Threads and time on POSIX: thread ids, the local time and the critical section.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <new>

#include "platform/platform.h"
#include "platform/posix/process.h"

namespace qv::platform {

// The fork scheme, the library's one pthread_atfork hook: prepare takes every lock of the library
// in its LockOrder (waiting for whoever holds one), parent and child release them in reverse, and
// the child bumps the fork generation and runs the resets registered with OnForkChild. So a child
// forked at any moment finds every lock free and no state of its parent's other threads.
namespace {
// Constant-initialised, so that a lock built by any file's static initialisation finds them.
std::atomic<CriticalSection*> gLocks[static_cast<size_t>(LockOrder::kCount)] = {};
std::atomic<void (*)() noexcept> gResets[kMaxForkResets] = {};
}  // namespace

// kAdapter is made anew in the child instead (see LockOrder).
constexpr size_t kFirstHeld = static_cast<size_t>(LockOrder::kAdapter) + 1;

void ForkLocks::Prepare() {
  for (size_t i = kFirstHeld; i < std::size(gLocks); ++i) {
    if (CriticalSection* held = gLocks[i].load(std::memory_order_acquire)) held->Enter();
  }
}

void ForkLocks::Release() {
  for (size_t i = std::size(gLocks); i-- > kFirstHeld;) {
    if (CriticalSection* held = gLocks[i].load(std::memory_order_acquire)) held->Leave();
  }
}

CriticalSection* ForkLocks::Find(LockOrder order) noexcept {
  return gLocks[static_cast<size_t>(order)].load(std::memory_order_acquire);
}

namespace {
// Bumped in a forked child, whose one thread must not keep its parent's cached id, and whose log
// opens file descriptions of its own.
std::atomic<uint32_t> gForkGeneration{0};
}  // namespace

void ForkLocks::Child() {
  ++gForkGeneration;
  Release();
  for (size_t i = 0; i < kFirstHeld; ++i) {
    // Held perhaps by a thread of the parent that the child does not have: a fresh one.
    if (CriticalSection* lock = gLocks[i].load(std::memory_order_acquire)) lock->Reset();
  }
  for (auto& reset : gResets) {
    if (auto run = reset.load(std::memory_order_acquire)) run();
  }
}

namespace {
const int gForkHook = pthread_atfork(ForkLocks::Prepare, ForkLocks::Release, ForkLocks::Child);
}  // namespace

void OnForkChild(void (*reset)() noexcept) noexcept {
  for (auto& slot : gResets) {
    void (*empty)() noexcept = nullptr;
    if (slot.compare_exchange_strong(empty, reset, std::memory_order_release)) return;
  }
}

uint32_t posix::ForkGeneration() { return gForkGeneration.load(std::memory_order_relaxed); }

uint32_t CurrentThreadId() {
  // Cached per thread: the system call costs as much as a whole log entry's formatting.
  thread_local uint32_t generation = UINT32_MAX;
  thread_local uint32_t id = 0;
  uint32_t now = gForkGeneration.load(std::memory_order_relaxed);
  if (generation != now) {
    id = static_cast<uint32_t>(syscall(SYS_gettid));
    generation = now;
  }
  return id;
}

namespace {
CriticalSection gCLibraryLock(LockOrder::kCLibrary);
}  // namespace

CriticalSection& posix::CLibraryLock() noexcept { return gCLibraryLock; }

LocalTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // localtime_r costs a good part of a log entry and takes glibc's time-zone lock, which every
  // logging thread would meet: each thread converts a second once (the same second gives the same
  // fields; localtime_r reads the zone only once anyway).
  thread_local time_t second = -1;
  thread_local struct tm tm;
  if (ts.tv_sec != second) {
    // The C library's time-zone lock stays held in a child forked while another thread is in
    // localtime_r.
    CriticalSectionLock hold(gCLibraryLock);
    if (localtime_r(&ts.tv_sec, &tm) != nullptr) second = ts.tv_sec;
  }
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

static_assert(sizeof(pthread_mutex_t) <= 64);

CriticalSection::CriticalSection(LockOrder order) noexcept {
  new (storage_) pthread_mutex_t;
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr);
  gLocks[static_cast<size_t>(order)].store(this, std::memory_order_release);
}
void CriticalSection::Reset() noexcept {
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr);
}
void CriticalSection::Enter() noexcept {
  pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void CriticalSection::Leave() noexcept {
  pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
}

}  // namespace qv::platform
