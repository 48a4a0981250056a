// Settings a host or a field engineer may change without a new build: "Quenvar.ini" in the
// library folder, section [Log]:
//   MaxSize=<bytes>   Quenvar.log becomes Quenvar.log.1 past this size (default 10 MiB; 0: never)
//   Trace=1           every export and callback writes one trace line (any decimal number but
//                     0, however large; default 0: off)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

inline constexpr uint64_t kDefaultLogMaxBytes = 10u * 1024u * 1024u;

struct LibrarySettings {
  uint64_t logMaxBytes = kDefaultLogMaxBytes;
  bool trace = false;
  // A MaxSize value that is not a byte count, as the file holds it (empty: none); the log says
  // once that it was ignored.
  std::u16string ignoredMaxSize;
  // Where they were read from, whether that file was there, and the two values as read (empty
  // for a missing key).
  std::u16string file;
  bool fileFound = false;
  std::u16string maxSizeText;
  std::u16string traceText;
  bool ignoredTrace = false;  // a Trace value that is not a decimal number (the trace stays off)
};

// Read once, on first use, from the library's folder; a missing file or key keeps the default,
// and so does a malformed value. May throw std::bad_alloc, and then nothing is kept: the next
// call reads again.
const LibrarySettings& Settings();

// The settings that Quenvar.ini in `libraryFolder` (ending with a separator) gives now, read as
// Settings() reads them; nothing is kept. For a check of an installation.
LibrarySettings ReadLibrarySettings(const std::u16string& libraryFolder);

// The value of a byte count: decimal digits only (the INI reading has already trimmed blanks
// around it), at most 2^64 - 1; nothing for an empty text, any other character, or a larger
// number.
std::optional<uint64_t> ParseByteCount(std::u16string_view text);

}  // namespace qv
