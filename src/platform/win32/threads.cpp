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

CriticalSection::CriticalSection() noexcept {
  // Placement new only starts the struct's lifetime in storage_; InitializeCriticalSection makes
  // it usable.
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
CriticalSection::~CriticalSection() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Enter() noexcept {
  // The owning thread may enter again, but each Enter needs its own Leave.
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Leave() noexcept {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

}  // namespace qv::platform
