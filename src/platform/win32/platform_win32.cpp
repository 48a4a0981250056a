// Windows backend of the platform interface (32-bit, MinGW-w64).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <cstring>
#include <new>
#include <string>

#include "core/error.h"
#include "platform/narrow_backend.h"
#include "platform/platform.h"

namespace qv::platform {

const char16_t kPathSeparator = u'\\';

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::u16string FromW(const wchar_t* s, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

[[noreturn]] void ThrowLastError() {
  DWORD err = GetLastError();
  if (err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY) throw Error(kOutOfMemory);
  throw Error(ConversionFailure(err));
}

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
    if (n < buf.size()) return FromW(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

// ---- Code page of the calling thread --------------------------------------------------------

std::u16string NarrowToWide(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  if (text.size() > 0x7FFFFFFF) throw Error(kInvalidArg);
  int len = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), len, nullptr, 0);
  if (n <= 0) ThrowLastError();
  out.resize(static_cast<size_t>(n));
  n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), len,
                          reinterpret_cast<wchar_t*>(out.data()), n);
  if (n <= 0) ThrowLastError();
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace backend {

namespace {

// WideCharToMultiByte with no best fit; SIZE_MAX when `out` is given and too small.
size_t NarrowOnce(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  *fit = Fit::kExact;
  if (text.empty()) return 0;
  if (text.size() > 0x7FFFFFFF) throw Error(kInvalidArg);
  if (out != nullptr && outSize == 0) return SIZE_MAX;  // a room of 0 would only measure
  const auto* src = reinterpret_cast<const wchar_t*>(text.data());
  const int len = static_cast<int>(text.size());
  const int room = out == nullptr         ? 0
                   : outSize > 0x7FFFFFFF ? 0x7FFFFFFF
                                          : static_cast<int>(outSize);
  // No best fit: a character that would not come back from the code page as itself becomes the
  // default character, and the flag tells.
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, src, len, out, room, nullptr,
                              &usedDefault);
  if (n <= 0 &&
      (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
    // UTF-8 as the ANSI code page takes neither: it holds every character, and only an unpaired
    // surrogate (written as U+FFFD) is not exact.
    n = WideCharToMultiByte(CP_THREAD_ACP, WC_ERR_INVALID_CHARS, src, len, out, room, nullptr,
                            nullptr);
    if (n <= 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
      usedDefault = TRUE;
      n = WideCharToMultiByte(CP_THREAD_ACP, 0, src, len, out, room, nullptr, nullptr);
    }
  }
  if (n <= 0 && out != nullptr && GetLastError() == ERROR_INSUFFICIENT_BUFFER) return SIZE_MAX;
  if (n <= 0) ThrowLastError();
  if (usedDefault) *fit = Fit::kDefaulted;
  return static_cast<size_t>(n);
}

}  // namespace

size_t Narrow(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  if (outSize > 0x7FFFFFFF) throw Error(kInvalidArg);
  const size_t n = NarrowOnce(text, out, outSize, fit);
  if (n == SIZE_MAX) throw Error(kInvalidArg);
  return n;
}

size_t NarrowBounded(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  return NarrowOnce(text, out, outSize, fit);
}

}  // namespace backend

bool ThreadCodePageIsUtf8() {
  CPINFOEXW info{};
  return GetCPInfoExW(CP_THREAD_ACP, 0, &info) != 0 && info.CodePage == CP_UTF8;
}

bool UseCLocaleOnThisThread() { return false; }
bool UseLocaleOnThisThread(const char* /*name*/) { return false; }

// ---- Modules ---------------------------------------------------------------------------------

ModuleHandle LoadModule(const std::u16string& path) {
  return reinterpret_cast<ModuleHandle>(
      LoadLibraryExW(W(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::u16string ModuleFolderOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return std::u16string();
  }
  return FolderOfPath(ModuleFileName(module));
}

std::u16string ExecutableFolder() { return FolderOfPath(ModuleFileName(nullptr)); }

std::u16string_view LibraryFileName() { return u"Quenvar.dll"; }
std::u16string_view CenterFileName() { return u"Halvorne.dll"; }

// ---- Files -----------------------------------------------------------------------------------

bool PathExists(const std::u16string& path) {
  return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::u16string& path) {
  DWORD attrs = GetFileAttributesW(W(path));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CopyFileReplace(const std::u16string& from, const std::u16string& to) {
  return CopyFileW(W(from), W(to), FALSE) != 0;
}

bool MakeDirectory(const std::u16string& path) {
  return CreateDirectoryW(W(path), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool RemoveFile(const std::u16string& path) { return DeleteFileW(W(path)) != 0; }

std::u16string ReadIniString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& file) {
  wchar_t buf[256];
  DWORD n = GetPrivateProfileStringW(W(section), W(key), L"", buf, 256, W(file));
  return FromW(buf, n);
}

std::u16string DefaultSystemCommonFolder() {
  PWSTR path = nullptr;
  std::u16string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path != nullptr) {
    out = FromW(path, wcslen(path));
    if (!out.empty() && out.back() != u'\\') out.push_back(u'\\');
  }
  CoTaskMemFree(path);
  return out;
}

// ---- Append-only file ------------------------------------------------------------------------

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::u16string& path) {
  Close();
  HANDLE h =
      CreateFileW(W(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool AppendFile::Write(const char* data, size_t size) {
  if (handle_ == nullptr) return false;
  // Appends from several processes sharing one log stay whole lines: Wine does not make
  // FILE_APPEND_DATA writes atomic across processes, so the entry is written under a file lock.
  HANDLE h = static_cast<HANDLE>(handle_);
  OVERLAPPED whole{};
  bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
  bool ok = true;
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      ok = false;
      break;
    }
    data += written;
    size -= written;
  }
  if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  return ok;
}

void AppendFile::Close() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// ---- Threads and time ------------------------------------------------------------------------

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds};
}

static_assert(sizeof(CRITICAL_SECTION) <= 64);

CriticalSection::CriticalSection() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
CriticalSection::~CriticalSection() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Enter() {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Leave() {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

}  // namespace qv::platform
