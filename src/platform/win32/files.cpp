// Files on Windows: existence, folders, bounded reads, INI lookups, copies and the common folder.
#include "platform/win32/wide.h"
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/copy_names.h"
#include "platform/platform.h"

namespace qv::platform {

using win32::FromW;
using win32::W;

const char16_t kPathSeparator = u'\\';

bool IsAbsolutePath(std::u16string_view path) {
  auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == u':' &&
      (path[2] == u'\\' || path[2] == u'/')) {
    return true;
  }
  return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';  // UNC
}

std::u16string NativeSeparators(std::u16string path) { return path; }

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

namespace {

// Attributes of what a copy's temporary file never is.
constexpr DWORD kNotAFile =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

// The volume and file index of what `path` names (links followed), as CopyFileW compares them.
bool FileIdentity(const std::u16string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileW(W(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

bool SameFile(const std::u16string& a, const std::u16string& b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return FileIdentity(a, x) && FileIdentity(b, y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// A temporary name in `folder` that no other copy is likely to pick at the same moment.
std::u16string TemporaryName(const std::u16string& folder) {
  static LONG counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t x = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
               static_cast<uint64_t>(now.QuadPart) ^
               (static_cast<uint64_t>(InterlockedIncrement(&counter)) << 48);
  std::u16string name = folder;
  for (char c : copy_names::kPrefix) name.push_back(static_cast<char16_t>(c));
  for (size_t i = 0; i < copy_names::kSuffixSize; ++i) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;  // splitmix64's mixing steps
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    name.push_back(static_cast<char16_t>(copy_names::kSuffixUnits[static_cast<size_t>(
        (x >> 33) % copy_names::kSuffixUnits.size())]));
  }
  return name;
}

// Deletes a temporary file, read-only or not; never follows a link and never deletes one that a
// copy still has open (no sharing is granted).
void DeleteTemporary(const std::u16string& path) {
  HANDLE h = CreateFileW(W(path), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & kNotAFile) == 0) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(h);
}

}  // namespace

bool CopyFileReplace(const std::u16string& from, const std::u16string& to) {
  // CopyFileW refuses a read-only destination, but Wine lets a privileged user overwrite one, so
  // that is checked here.
  if (!IsBoundedFile(from, kMaxCopiedFileBytes)) return false;
  DWORD target = GetFileAttributesW(W(to));
  if (target != INVALID_FILE_ATTRIBUTES &&
      (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) !=
          0) {
    return false;
  }
  // CopyFileW refuses a copy onto the source itself; a copy by way of a temporary file would not.
  if (target != INVALID_FILE_ATTRIBUTES && SameFile(from, to)) return false;
  // The copy goes to a temporary file in the destination's folder (CopyFileW holds it without
  // sharing while it writes), which replaces the destination only when complete.
  const size_t cut = to.find_last_of(u"\\/");
  const std::u16string folder = cut == std::u16string::npos ? u"" : to.substr(0, cut + 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::u16string temp = TemporaryName(folder);
    if (!CopyFileW(W(from), W(temp), TRUE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;  // not ours
      DeleteTemporary(temp);  // what a full disk left of it
      return false;
    }
    if (MoveFileExW(W(temp), W(to), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteTemporary(temp);
    return false;
  }
  return false;
}

void RemoveStaleCopies(const std::u16string& folder) {
  WIN32_FIND_DATAW data;
  const std::u16string pattern = folder + u"*";
  HANDLE find =
      FindFirstFileExW(W(pattern), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name = FromW(data.cFileName, wcslen(data.cFileName));
    if ((data.dwFileAttributes & kNotAFile) == 0 &&
        copy_names::IsTemporaryName(std::u16string_view(name))) {
      DeleteTemporary(folder + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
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

}  // namespace qv::platform
