// Exports of the test variant only: seams the tests drive, never part of the host API.
#include <cstdint>

#include "frame/frame.h"
#include "platform/common_folder_seam.h"
#include "quenvar/quenvar.h"

#if defined(_WIN32)
#include "alloc_failure.h"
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
