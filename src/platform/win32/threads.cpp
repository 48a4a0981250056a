// Threads and time on Windows: thread ids, the local time and the critical section.
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

// Thread ids and local time come straight from the system, while the critical section is built
// inside the object's own storage_, which ties its lifetime to that object.
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds};
}

static_assert(sizeof(CRITICAL_SECTION) <= 64);

CriticalSection::CriticalSection(LockOrder /*order: no fork here*/) noexcept {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
void CriticalSection::Enter() noexcept {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Leave() noexcept {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

// No fork: nothing to reset.
void OnForkChild(void (*)() noexcept) noexcept {}

}  // namespace qv::platform
