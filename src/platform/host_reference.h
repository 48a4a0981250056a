// The baseline the Windows list benchmark sets the renderer against: what a straightforward
// implementation does to hand a UTF-8 JSON document to the host in its code page, with the
// system's own conversions and no flags (Windows: MultiByteToWideChar of CP_UTF8, then
// WideCharToMultiByte to CP_THREAD_ACP; POSIX: iconv twice). A character the code page lacks
// becomes its default character, so the result is an anchor for the time, not an equal document.
// Built into qv_platform_reference, never into the library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform::reference {

// The document with its zero into `out` when it fits in `outSize` bytes: the bytes without the
// zero, else SIZE_MAX. `wide` is the caller's block for the UTF-16 step, kept between calls.
size_t Utf8ToThreadCodePage(std::string_view utf8, std::u16string& wide, char* out, size_t outSize);

}  // namespace qv::platform::reference
