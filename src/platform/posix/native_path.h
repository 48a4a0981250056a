// File names as the POSIX backend hands them to the system: bytes, converted losslessly to and
// from UTF-16 (see "Paths" in platform.h). Shared by the backend's files, nothing else.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform::posix {

// Every byte string as UTF-16: valid UTF-8 as its characters, any other byte as U+DC00 + byte.
std::u16string PathFromNative(std::string_view path);
// The bytes of `path`; empty (which names no file: every call on it fails) when it has none.
std::string PathToNative(const std::u16string& path);

}  // namespace qv::platform::posix
