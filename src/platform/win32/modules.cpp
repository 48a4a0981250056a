// Modules on Windows: loading by path, symbols, and the folders of this module and of the program.
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

using win32::FromW;
using win32::W;

namespace {

// Loads modules and looks up their symbols, and finds folders by asking the loader for a module's
// full path and cutting it after the last separator. A failed path query yields an empty string,
// which passes through as an empty folder.
std::u16string FolderOfPath(std::u16string path) {
  size_t sep = path.find_last_of(u"\\/");
  if (sep == std::u16string::npos) return std::u16string();
  path.resize(sep + 1);
  return path;
}

std::u16string ModuleFileName(HMODULE module) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::u16string();
    // A path that does not fit is truncated and the buffer's full size returned, so only a smaller
    // count proves it complete; otherwise the buffer doubles and the query is repeated.
    if (n < buf.size()) return FromW(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

ModuleHandle LoadModule(const std::u16string& path, std::u16string* reason) {
  // Given a full path, this flag makes the loader search the module's own folder for its
  // dependencies, in place of the program's folder.
  HMODULE module = LoadLibraryExW(W(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr && reason != nullptr) {
    // Read before any other system call can overwrite it.
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    reason->clear();
    if (length != 0 && text != nullptr) {
      reason->assign(reinterpret_cast<const char16_t*>(text), length);
      // FormatMessageW allocated this text itself, and such a buffer is released with LocalFree.
      LocalFree(text);
    }
    // System messages end in a full stop and a line break; without them the number can follow on
    // the same line, as in "Access is denied (error 5)".
    while (!reason->empty() && (reason->back() == u'\r' || reason->back() == u'\n' ||
                                reason->back() == u' ' || reason->back() == u'.')) {
      reason->pop_back();
    }
    if (!reason->empty()) *reason += u' ';
    std::string number = "(error " + std::to_string(error) + ")";
    reason->append(number.begin(), number.end());
  }
  return reinterpret_cast<ModuleHandle>(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

namespace {
const char kOwnModuleAnchor = 0;  // any address inside this module
}

// The loader keeps a module's full path, independent of the current folder.
std::u16string OwnModuleFolder() {
  HMODULE module = nullptr;
  // The lookup goes by address, so it finds this module even when it is a library inside another
  // program. The reference count stays unchanged, so there is nothing to release.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&kOwnModuleAnchor), &module)) {
    return std::u16string();
  }
  return FolderOfPath(ModuleFileName(module));
}

// A null module stands for the program that started the process.
std::u16string ExecutableFolder() { return FolderOfPath(ModuleFileName(nullptr)); }

std::u16string_view LibraryFileName() { return u"Quenvar.dll"; }
std::u16string_view CenterFileName() { return u"Halvorne.dll"; }

}  // namespace qv::platform
