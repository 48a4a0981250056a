// What the POSIX backend knows about its own process. Shared by the backend's files, nothing else.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qv::platform {

// The fork scheme (threads.cpp), which knows every lock of the library by its order.
struct ForkLocks {
  static void Prepare();
  static void Release();
  static void Child();
  // The lock of that order, or null when none was built.
  static CriticalSection* Find(LockOrder order) noexcept;
  static void Enter(CriticalSection& lock) noexcept { lock.Enter(); }
  static void Leave(CriticalSection& lock) noexcept { lock.Leave(); }
};

}  // namespace qv::platform

namespace qv::platform::posix {

// Changes in a forked child (a pthread_atfork handler): what a process keeps per process, such
// as the open file descriptions that its locks belong to, it makes anew when this differs.
uint32_t ForkGeneration();

// Held around each call of the C library that takes a lock of the C library's own which no fork
// releases: localtime_r (the time-zone lock) and dlerror (the message-catalogue lock, taken to
// translate why a module did not load). The fork waits until no thread of the library is in one,
// so a child never finds such a lock held. One lock for both: a fork holds every lock of every
// copy of the library at once, and ThreadSanitizer follows only so many.
CriticalSection& CLibraryLock() noexcept;

}  // namespace qv::platform::posix
