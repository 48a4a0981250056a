// Quenvar.ini beside the library: read once, with defaults for what it lacks.
#include "utility/settings.h"

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

namespace {

// Decimal digits only, not all of them 0; of any length.
bool IsNonZeroNumber(std::u16string_view text) {
  bool nonZero = false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    nonZero = nonZero || c != u'0';
  }
  return nonZero;
}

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
  settings.trace = IsNonZeroNumber(platform::ReadIniString(u"Log", u"Trace", file));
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

const LibrarySettings& Settings() {
  // A throwing initialiser leaves the static uninitialised, so a later call tries again.
  static const LibrarySettings settings = ReadSettings();
  return settings;
}

}  // namespace qv
