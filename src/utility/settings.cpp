// Quenvar.ini beside the library: read once, with defaults for what it lacks.
#include "utility/settings.h"

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

namespace {

LibrarySettings ReadSettings() {
  LibrarySettings settings;
  std::u16string file = LibraryFolder() + u"Quenvar.ini";
  if (!platform::PathExists(file)) return settings;
  settings.logMaxBytes =
      ParseByteCount(platform::ReadIniString(u"Log", u"MaxSize", file), kDefaultLogMaxBytes);
  settings.trace = ParseByteCount(platform::ReadIniString(u"Log", u"Trace", file), 0) != 0;
  return settings;
}

}  // namespace

uint64_t ParseByteCount(const std::u16string& text, uint64_t fallback) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  if (i == text.size() || text[i] < u'0' || text[i] > u'9') return fallback;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - u'0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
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
