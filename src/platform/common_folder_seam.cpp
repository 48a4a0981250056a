// SystemCommonFolder with a replacement that tests set, linked in place of common_folder.cpp by
// test builds only (target qv_common_folder_seam).
#include "platform/common_folder_seam.h"

#include "platform/platform.h"

namespace qv::platform {

namespace {
CriticalSection gCommonFolderLock(LockOrder::kCommonFolder);
std::u16string gCommonFolderOverride;
}  // namespace

std::u16string SystemCommonFolder() {
  {
    CriticalSectionLock lock(gCommonFolderLock);
    if (!gCommonFolderOverride.empty()) return gCommonFolderOverride;
  }
  return DefaultSystemCommonFolder();
}

void SetSystemCommonFolderForTesting(const std::u16string& folder) {
  CriticalSectionLock lock(gCommonFolderLock);
  gCommonFolderOverride = folder;
}

}  // namespace qv::platform
