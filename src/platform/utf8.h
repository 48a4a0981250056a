// UTF-8 <-> UTF-16 without a system call, with a fast path for ASCII runs. Used for the UTF-8
// code page on POSIX and for the log file on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::utf8 {

// Invalid sequences become U+FFFD, one per offending byte; the conversion never fails.
void AppendUtf16(std::string_view in, std::u16string& out);
// Bytes the UTF-8 form needs; an unpaired surrogate counts as one replacement byte. Sets
// `*replaced` (when given) if there is one.
size_t Utf8Size(std::u16string_view in, bool* replaced = nullptr);
// Writes the UTF-8 form (no zero); `out` holds at least Utf8Size(in) bytes. An unpaired surrogate
// becomes `replacement` and sets `*replaced` (when given). Returns the bytes written.
size_t WriteUtf8(std::u16string_view in, char* out, char replacement = '?',
                 bool* replaced = nullptr);
std::string ToUtf8(std::u16string_view in);

}  // namespace qv::utf8
