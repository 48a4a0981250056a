// What each backend provides for narrowing to the thread's code page; narrow.cpp builds
// the public conversions on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::platform::backend {

enum class Fit {
  kExact,         // every character was held exactly
  kDefaulted,     // some became the default character
  kApproximated,  // some may have become a look-alike (a conversion the system calls irreversible)
};

// Narrows `text` with no best fit. With `out` null only counts; otherwise `out` holds `outSize`
// bytes, enough for the text. Returns the bytes; `*fit` says how exact they are.
size_t Narrow(std::u16string_view text, char* out, size_t outSize, Fit* fit);
// The same into `out` of `outSize` bytes, which may be too small: then SIZE_MAX.
size_t NarrowBounded(std::u16string_view text, char* out, size_t outSize, Fit* fit);

// Whether the backend's conversion may turn a character above ASCII into an ASCII byte and call
// it exact (glibc's Shift-JIS and EUC-JP write U+00A5 as 0x5C); Windows with no best fit never
// does, since no ANSI code page reads an ASCII byte as anything but itself.
extern const bool kAsciiLookAlikes;

// The thread's code page, as the key its narrowing table is kept under (Windows: the code page
// number; POSIX: the codeset's name) and whether it is UTF-8.
struct CodePageKey {
  char name[40] = {};
  uint32_t number = 0;
  bool utf8 = false;
};
CodePageKey ThreadCodePageKey();
// Fills the 65,536 entries of the table of platform.h's JsonNarrowing for that code page, from
// the system's own conversion with no best fit; false when one or two bytes a unit, ASCII as
// itself, cannot describe it.
bool BuildNarrowTable(const CodePageKey& key, uint16_t* table);

}  // namespace qv::platform::backend
