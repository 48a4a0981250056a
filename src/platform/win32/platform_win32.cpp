// Windows backend of the platform interface (32-bit, MinGW-w64).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/error.h"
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

ModuleHandle LoadModule(const std::u16string& path, std::u16string* reason) {
  HMODULE module = LoadLibraryExW(W(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr && reason != nullptr) {
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    reason->clear();
    if (length != 0 && text != nullptr) {
      reason->assign(reinterpret_cast<const char16_t*>(text), length);
      LocalFree(text);
    }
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
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&kOwnModuleAnchor), &module)) {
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

namespace {
// A plain file on disk of at most `limit` bytes, as far as its attributes tell, asked before the
// system opens it: a folder, a device or a larger file is never read.
bool IsBoundedFile(const std::u16string& path, uint64_t limit) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return false;
  }
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return size <= limit;
}
}  // namespace

bool CopyFileReplace(const std::u16string& from, const std::u16string& to) {
  // CopyFileW refuses a copy onto the source itself. It refuses a read-only destination too, but
  // Wine lets a privileged user overwrite one, so that is checked here as well.
  if (!IsBoundedFile(from, kMaxCopiedFileBytes)) return false;
  DWORD target = GetFileAttributesW(W(to));
  if (target != INVALID_FILE_ATTRIBUTES &&
      (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) !=
          0) {
    return false;
  }
  return CopyFileW(W(from), W(to), FALSE) != 0;
}

bool ReadBoundedFile(const std::u16string& path, uint64_t limit, std::string& bytes) {
  bytes.clear();
  if (!IsBoundedFile(path, limit)) return false;
  HANDLE h =
      CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileType(h) == FILE_TYPE_DISK;
  try {
    // Read to one byte past the limit, which shows a file that grew since it was checked.
    while (ok && bytes.size() <= limit) {
      size_t used = bytes.size();
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(64 * 1024, limit + 1 - used));
      bytes.resize(used + chunk);
      DWORD got = 0;
      ok = ReadFile(h, bytes.data() + used, static_cast<DWORD>(chunk), &got, nullptr) != 0;
      bytes.resize(used + (ok ? got : 0));
      if (got == 0) break;
    }
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  CloseHandle(h);
  ok = ok && bytes.size() <= limit;
  if (!ok) bytes.clear();
  return ok;
}

bool MakeDirectory(const std::u16string& path) {
  return CreateDirectoryW(W(path), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool RemoveFile(const std::u16string& path) { return DeleteFileW(W(path)) != 0; }

std::u16string ReadIniString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& file) {
  if (!IsBoundedFile(file, kMaxSettingsFileBytes)) return std::u16string();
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

// ---- The library's log -----------------------------------------------------------------------
// Windows cannot tell cheaply which file a path names (that takes an open of the path, which
// costs more than the whole entry), so the lock file holds the rotation count: whoever rotates
// raises it, and a writer whose count is older reopens the log.

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Holds the cross-process lock for its scope: the lock file's, or the log's own without one.
class FileLockScope {
 public:
  explicit FileLockScope(HANDLE h) : h_(h) {
    locked_ = LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_) != 0;
  }
  ~FileLockScope() {
    if (locked_) UnlockFileEx(h_, 0, MAXDWORD, MAXDWORD, &whole_);
  }
  FileLockScope(const FileLockScope&) = delete;
  FileLockScope& operator=(const FileLockScope&) = delete;

 private:
  HANDLE h_;
  OVERLAPPED whole_{};
  bool locked_ = false;
};

uint64_t ReadRotationCount(HANDLE lock) {
  uint64_t count = 0;
  OVERLAPPED at{};
  DWORD read = 0;
  if (!ReadFile(lock, &count, sizeof count, &read, &at) || read != sizeof count) return 0;
  return count;
}

void WriteRotationCount(HANDLE lock, uint64_t count) {
  OVERLAPPED at{};
  DWORD written = 0;
  WriteFile(lock, &count, sizeof count, &written, &at);
}

// A name beside the backup that no other file has, for a backup that cannot be replaced.
std::u16string AsideName(const std::u16string& backup, unsigned attempt) {
  wchar_t tail[64];
  swprintf(tail, 64, L".%lx-%llx-%u.old", GetCurrentProcessId(),
           static_cast<unsigned long long>(GetTickCount64()), attempt);
  return backup + reinterpret_cast<const char16_t*>(tail);
}

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::u16string& path) {
  Close();
  path_ = path;
  rotations_ = kUnknownRotations;
  uint64_t size = 0;
  if (!Reopen(&size)) return false;
  HANDLE lock = CreateFileW(W(path_ + u".lock"), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock != INVALID_HANDLE_VALUE) lock_ = reinterpret_cast<intptr_t>(lock);
  return true;
}

bool LogFile::Reopen(uint64_t* size) {
  if (file_ != kNone) CloseHandle(AsHandle(file_));
  file_ = kNone;
  HANDLE h = CreateFileW(W(path_), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file_ = reinterpret_cast<intptr_t>(h);
  LARGE_INTEGER length{};
  *size = GetFileSizeEx(h, &length) ? static_cast<uint64_t>(length.QuadPart) : 0;
  return true;
}

bool LogFile::Rotate(uint64_t* size) {
  const std::u16string backup = path_ + u".1";
  if (!MoveFileExW(W(path_), W(backup), MOVEFILE_REPLACE_EXISTING)) {
    // A backup that is still open (a viewer following the old log) cannot be replaced, but it
    // can be renamed aside, since every opener shares delete; deleted there, it vanishes when its
    // last handle closes.
    bool aside = false;
    for (unsigned attempt = 0; attempt < 8 && !aside; ++attempt) {
      const std::u16string name = AsideName(backup, attempt);
      if (MoveFileExW(W(backup), W(name), 0)) {
        DeleteFileW(W(name));
        aside = true;
      }
    }
    if (!aside || !MoveFileExW(W(path_), W(backup), 0)) return false;
  }
  Reopen(size);
  return true;
}

bool LogFile::Append(const char* data, size_t size, uint64_t maxBytes) {
  if (file_ == kNone) return false;
  // Appends from several processes sharing one log stay whole lines: Wine does not make
  // FILE_APPEND_DATA writes atomic across processes, so every entry is written under the lock.
  const bool rotating = lock_ != kNone;
  FileLockScope lock(AsHandle(rotating ? lock_ : file_));
  if (rotating) {
    const uint64_t count = ReadRotationCount(AsHandle(lock_));
    uint64_t current = 0;
    if (count != rotations_) {
      if (!Reopen(&current)) return false;
      rotations_ = count;
    } else {
      LARGE_INTEGER length{};
      if (GetFileSizeEx(AsHandle(file_), &length)) current = static_cast<uint64_t>(length.QuadPart);
    }
    const bool over =
        maxBytes != 0 && current > 0 && (current >= maxBytes || size > maxBytes - current);
    if (over && Rotate(&current)) {
      rotations_ = count + 1;
      WriteRotationCount(AsHandle(lock_), rotations_);
      if (file_ == kNone) return false;
    }
  }
  HANDLE h = AsHandle(file_);
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

void LogFile::Close() {
  if (file_ != kNone) CloseHandle(AsHandle(file_));
  if (lock_ != kNone) CloseHandle(AsHandle(lock_));
  file_ = kNone;
  lock_ = kNone;
}

// ---- Threads and time ------------------------------------------------------------------------

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI RunThreadStart(LPVOID p) {
  auto* s = static_cast<ThreadStart*>(p);
  s->fn(s->arg);
  return 0;
}
}  // namespace

bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg,
                          uint32_t waitMilliseconds) {
  // Owned by the thread once it runs: a thread that outlives the wait must not use freed memory.
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (start == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, stackBytes, RunThreadStart, start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  bool finished = WaitForSingleObject(thread, waitMilliseconds) == WAIT_OBJECT_0;
  CloseHandle(thread);
  if (finished) delete start;
  return finished;
}

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds};
}

static_assert(sizeof(CRITICAL_SECTION) <= 64);

CriticalSection::CriticalSection() noexcept {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
CriticalSection::~CriticalSection() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Enter() noexcept {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Leave() noexcept {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

}  // namespace qv::platform
