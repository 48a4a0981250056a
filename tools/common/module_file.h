// What a host tool can tell about a module file before or after a failed load: whether its header
// is one this build can load, the modules it imports, and its file version.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct ModuleHeader {
  // What the header says the file is (UTF-8), e.g. "a 32-bit (x86) Windows DLL", "a 64-bit ELF
  // shared object", "not a module"; empty when the file cannot be read.
  std::string kind;
  // Why the header rules out loading it here, e.g. "this is not a 32-bit Windows DLL: it is a
  // 64-bit (x64) DLL"; empty when the header is fine or the file cannot be read.
  std::string problem;
};
ModuleHeader ReadModuleHeader(const std::u16string& path);

// ReadModuleHeader(path).problem.
std::string ModuleHeaderProblem(const std::u16string& path);

// The modules a module file imports directly: a PE file's import directory (delay-loaded DLLs
// aside), an ELF file's DT_NEEDED entries with its run paths ($ORIGIN expanded to the file's
// folder). `read` is false when the file has no table that can be read.
struct ModuleImports {
  bool read = false;
  std::vector<std::u16string> names;
  std::vector<std::u16string> searchFolders;  // each ending with a separator
};
ModuleImports ReadModuleImports(const std::u16string& path);

// The file version (see platform::FileVersion), UTF-8; empty with `reason` set when there is none.
std::string ModuleFileVersion(const std::u16string& path, std::string& reason);

}  // namespace qv
