// Quenvar.ini beside the library: read once, with defaults for what it lacks.
#include "utility/settings.h"

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

namespace {

// A switch written as a decimal number of any length: on when not all its digits are 0; nothing
// when the text is empty or holds anything but digits.
std::optional<bool> DecimalSwitch(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  bool nonZero = false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    nonZero = nonZero || c != u'0';
  }
  return nonZero;
}

}  // namespace

LibrarySettings ReadLibrarySettings(const std::u16string& libraryFolder) {
  LibrarySettings settings;
  settings.file = libraryFolder + u"Quenvar.ini";
  const std::u16string& file = settings.file;
  if (!platform::PathExists(file)) return settings;
  settings.fileFound = true;
  settings.maxSizeText = platform::ReadIniString(u"Log", u"MaxSize", file);
  const std::u16string& maxSize = settings.maxSizeText;
  if (!maxSize.empty()) {
    if (std::optional<uint64_t> bytes = ParseByteCount(maxSize)) {
      settings.logMaxBytes = *bytes;
    } else {
      settings.ignoredMaxSize = maxSize;
    }
  }
  settings.traceText = platform::ReadIniString(u"Log", u"Trace", file);
  const std::optional<bool> trace = DecimalSwitch(settings.traceText);
  settings.trace = trace.value_or(false);
  settings.ignoredTrace = !settings.traceText.empty() && !trace.has_value();
  return settings;
}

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
  const LibrarySettings* read =
      new (gStorage) LibrarySettings(ReadLibrarySettings(LibraryFolder()));
  gRead.store(read, std::memory_order_release);
  return *read;
}

}  // namespace qv
