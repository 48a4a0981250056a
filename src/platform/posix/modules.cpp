// Modules on POSIX: loading by path, symbols, and the folders of this module and of the program.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/posix/process.h"
#include "platform/utf8.h"

namespace qv::platform {

using posix::PathFromNative;
using posix::PathToNative;

ModuleHandle LoadModule(const std::u16string& path, std::u16string* reason) {
  std::string native = PathToNative(path);
  if (native.empty()) {  // dlopen("") would answer the main program
    if (reason != nullptr) *reason = u"the path has no form in the file system's bytes";
    return nullptr;
  }
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && reason != nullptr) {
    // dlerror translates under the C library's message-catalogue lock: a child forked while
    // another thread was in there would wait on it for ever in its own first failed load.
    CriticalSectionLock hold(posix::CLibraryLock());
    const char* text = dlerror();  // per thread in glibc
    reason->clear();
    utf8::AppendUtf16(text != nullptr ? text : "dlopen failed", *reason);
  }
  return handle;
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return dlsym(module, name);
}

namespace {

// The folder part, with its '/', of an absolute path; empty for anything else.
std::u16string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string_view::npos) {
    return std::u16string();
  }
  return PathFromNative(path.substr(0, slash + 1));
}

// The file this module was loaded from, resolved while it is being loaded: the loader may know it
// only by a name relative to the current folder ("./libQuenvar.so", LD_LIBRARY_PATH=.), which the
// host may change at any time later. Static storage: nothing is allocated at load time.
char gOwnModuleFile[PATH_MAX];
const char kOwnModuleAnchor = 0;

__attribute__((constructor)) void ResolveOwnModuleFile() {
  Dl_info info{};
  if (dladdr(&kOwnModuleAnchor, &info) == 0 || info.dli_fname == nullptr ||
      realpath(info.dli_fname, gOwnModuleFile) == nullptr) {
    gOwnModuleFile[0] = '\0';
  }
}

}  // namespace

std::u16string OwnModuleFolder() { return FolderOf(gOwnModuleFile); }

std::u16string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::u16string();
  return FolderOf(std::string_view(buf, static_cast<size_t>(n)));
}

std::u16string_view LibraryFileName() { return u"libQuenvar.so"; }
std::u16string_view CenterFileName() { return u"libHalvorne.so"; }

}  // namespace qv::platform
