// Files on Windows: existence, folders, bounded reads, INI lookups, copies and the common folder.
#include "platform/win32/wide.h"
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>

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
