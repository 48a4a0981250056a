// The platform calls that only tests make (for_tests.h): the locale switches that Windows does not
// have, and a thread with a chosen stack. An object of their own, so the library never links them.
#include <cstdint>
#include <new>

#include "platform/for_tests.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

bool UseCLocaleOnThisThread() { return false; }
bool UseLocaleOnThisThread(const char* /*name*/) { return false; }

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI RunThreadStart(LPVOID p) {
  auto* s = static_cast<ThreadStart*>(p);
  s->fn(s->arg);
  return 0;
}
}  // namespace

bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg,
                          uint32_t waitMilliseconds) {
  // Owned by the thread once it runs: a thread that outlives the wait must not use freed memory.
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (start == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, stackBytes, RunThreadStart, start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  bool finished = WaitForSingleObject(thread, waitMilliseconds) == WAIT_OBJECT_0;
  CloseHandle(thread);
  if (finished) delete start;
  return finished;
}

}  // namespace qv::platform
