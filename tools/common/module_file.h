// What a host tool can tell about a module file before or after a failed load: whether its header
// is one this build can load, and its file version.
#pragma once

#include <string>

namespace qv {

// Why the file's header rules out loading it here (UTF-8), e.g. "this is not a 32-bit Windows
// DLL: it is a 64-bit (x64) DLL"; empty when the header is fine or the file cannot be read.
std::string ModuleHeaderProblem(const std::u16string& path);

// The file version (see platform::FileVersion), UTF-8; empty with `reason` set when there is none.
std::string ModuleFileVersion(const std::u16string& path, std::string& reason);

}  // namespace qv
