// Settings a host or a field engineer may change without a new build: "Quenvar.ini" in the
// library folder, section [Log]:
//   MaxSize=<bytes>   Quenvar.log becomes Quenvar.log.1 past this size (default 10 MiB; 0: never)
//   Trace=1           every export and callback writes one trace line (default 0: off)
#pragma once

#include <cstdint>
#include <string>

namespace qv {

inline constexpr uint64_t kDefaultLogMaxBytes = 10u * 1024u * 1024u;

struct LibrarySettings {
  uint64_t logMaxBytes = kDefaultLogMaxBytes;
  bool trace = false;
};

// Read once, on first use; a missing file, key or malformed value keeps the default. May throw
// std::bad_alloc, and then nothing is kept: the next call reads again.
const LibrarySettings& Settings();

// The value of a MaxSize text: decimal digits after optional blanks, saturating; `fallback` when
// there is no digit.
uint64_t ParseByteCount(const std::u16string& text, uint64_t fallback);

}  // namespace qv
