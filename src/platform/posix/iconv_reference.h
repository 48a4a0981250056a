// iconv's UTF-8 <-> UTF-16LE, so benchmarks can set the code-page conversions against it. One
// descriptor per direction and thread, opened on first use; 0 when iconv fails or `out` is too
// small. Built into qv_platform_reference (POSIX), never into the library.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::platform::reference {

// Units written to `out` (room for `outUnits`).
size_t IconvUtf8ToUtf16(std::string_view in, char16_t* out, size_t outUnits);
// Bytes written to `out` (room for `outBytes`).
size_t IconvUtf16ToUtf8(std::u16string_view in, char* out, size_t outBytes);

}  // namespace qv::platform::reference
