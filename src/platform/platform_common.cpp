// The parts of the platform interface that need no system call: conveniences over the backend's
// primitives and the test replacement of the common folder.
#include <mutex>

#include "platform/platform.h"

namespace qv::platform {

namespace {
std::mutex gCommonFolderMutex;
std::u16string gCommonFolderOverride;
}  // namespace

std::u16string NarrowToWide(const char* text) {
  if (text == nullptr) return std::u16string();
  return NarrowToWide(std::string_view(text));
}

std::string WideToNarrow(std::u16string_view text) {
  std::string out(NarrowSize(text), '\0');
  out.resize(WideToNarrowInto(text, out.data(), out.size()));
  return out;
}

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
