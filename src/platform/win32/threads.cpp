// Threads and time on Windows: thread ids, a thread with a chosen stack, the local time and the
// critical section.
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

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

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds};
}

static_assert(sizeof(CRITICAL_SECTION) <= 64);

CriticalSection::CriticalSection() noexcept {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
CriticalSection::~CriticalSection() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Enter() noexcept {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Leave() noexcept {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

}  // namespace qv::platform
