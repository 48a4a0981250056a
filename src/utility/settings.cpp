// Quenvar.ini beside the library: read once, with defaults for what it lacks.
#include "utility/settings.h"

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

namespace {

LibrarySettings ReadSettings() {
  LibrarySettings settings;
  std::u16string file = LibraryFolder() + u"Quenvar.ini";
  if (!platform::PathExists(file)) return settings;
  const std::u16string maxSize = platform::ReadIniString(u"Log", u"MaxSize", file);
  if (!maxSize.empty()) {
    if (std::optional<uint64_t> bytes = ParseByteCount(maxSize)) {
      settings.logMaxBytes = *bytes;
    } else {
      settings.ignoredMaxSize = maxSize;
    }
  }
  const std::optional<uint64_t> trace =
      ParseByteCount(platform::ReadIniString(u"Log", u"Trace", file));
  settings.trace = trace.has_value() && *trace != 0;
  return settings;
}

}  // namespace

std::optional<uint64_t> ParseByteCount(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {
// Read once, under a lock of the library's own rather than a function's static guard, which a
// fork in the middle of the reading would leave held in the child. Static storage that is never
// destroyed: a thread still inside the library at exit may read it.
platform::CriticalSection gReadLock(platform::LockOrder::kSettings);
alignas(LibrarySettings) unsigned char gStorage[sizeof(LibrarySettings)];
std::atomic<const LibrarySettings*> gRead{nullptr};
}  // namespace

const LibrarySettings& Settings() {
  if (const LibrarySettings* read = gRead.load(std::memory_order_acquire)) return *read;
  platform::CriticalSectionLock hold(gReadLock);
  if (const LibrarySettings* read = gRead.load(std::memory_order_relaxed)) return *read;
  // A throwing reading leaves nothing stored, so a later call tries again.
  const LibrarySettings* read = new (gStorage) LibrarySettings(ReadSettings());
  gRead.store(read, std::memory_order_release);
  return *read;
}

}  // namespace qv
