// SystemCommonFolder with a replacement that tests set, linked in place of common_folder.cpp by
// test builds only (target qv_common_folder_seam).
#include "platform/common_folder_seam.h"

#include <mutex>

#include "platform/platform.h"

namespace qv::platform {

namespace {
std::mutex gCommonFolderMutex;
std::u16string gCommonFolderOverride;
}  // namespace

std::u16string SystemCommonFolder() {
  {
    std::lock_guard<std::mutex> lock(gCommonFolderMutex);
    if (!gCommonFolderOverride.empty()) return gCommonFolderOverride;
  }
  return DefaultSystemCommonFolder();
}

void SetSystemCommonFolderForTesting(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(gCommonFolderMutex);
  gCommonFolderOverride = folder;
}

}  // namespace qv::platform
