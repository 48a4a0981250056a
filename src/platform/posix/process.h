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

}  // namespace qv::platform::posix
