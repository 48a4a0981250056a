// What the host tools need from Windows beyond the library's needs (tool_platform.h): a module's
// file version from its VERSIONINFO, whether the loader finds an imported DLL, whether a folder
// takes new files, Wine, and stop requests handled on a thread of their own.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/tool_platform.h"

namespace qv::platform {

namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::u16string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string out;
  if (length != 0 && text != nullptr) {
    out.assign(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
  }
  while (!out.empty() &&
         (out.back() == u'\r' || out.back() == u'\n' || out.back() == u' ' || out.back() == u'.')) {
    out.pop_back();
  }
  // Appended piece by piece to the wide text: no narrow text is built in front of another, which
  // GCC 12 at -O3 takes for an overlapping copy of 2 GB (-Wrestrict).
  if (!out.empty()) out += u' ';
  out += u"(error ";
  const std::string number = std::to_string(error);
  out.append(number.begin(), number.end());
  out += u')';
  return out;
}

void (*gOnStop)() = nullptr;
HANDLE gHandled = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  // Runs on a thread the system starts for the event. The process ends when this returns from
  // the close event, so wait until the main thread has released the library.
  if (gOnStop != nullptr) gOnStop();
  if (gHandled != nullptr) WaitForSingleObject(gHandled, 4000);
  return TRUE;
}

}  // namespace

std::u16string FileVersion(const std::u16string& path, std::u16string* reason) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(W(path), &ignored);
  if (size == 0) {
    if (reason != nullptr) *reason = ErrorText(GetLastError());
    return std::u16string();
  }
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  if (!GetFileVersionInfoW(W(path), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) ||
      info == nullptr || infoSize < sizeof(VS_FIXEDFILEINFO)) {
    if (reason != nullptr) *reason = u"the file has no fixed version information";
    return std::u16string();
  }
  const std::string text = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                           std::to_string(LOWORD(info->dwFileVersionLS));
  return std::u16string(text.begin(), text.end());
}

std::u16string MissingImport(const std::u16string& name, const std::u16string& importerFolder,
                             const std::vector<std::u16string>& searchFolders) {
  // API sets (api-ms-win-..., ext-ms-...) are names the loader maps to system DLLs itself.
  std::u16string lower = name;
  for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  if (lower.rfind(u"api-ms-", 0) == 0 || lower.rfind(u"ext-ms-", 0) == 0) return std::u16string();
  // The importer's own folder comes first: it is loaded with LOAD_WITH_ALTERED_SEARCH_PATH.
  std::vector<std::u16string> folders = {importerFolder};
  folders.insert(folders.end(), searchFolders.begin(), searchFolders.end());
  for (const std::u16string& folder : folders) {
    const DWORD attributes = GetFileAttributesW(W(folder + name));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::u16string();
    }
  }
  // Then the system's own search (the system folders, PATH), the file mapped as data only.
  HMODULE found = LoadLibraryExW(W(name), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (found != nullptr) {
    FreeLibrary(found);
    return std::u16string();
  }
  return ErrorText(GetLastError());
}

std::u16string FolderNotWritable(const std::u16string& folder) {
  HANDLE handle =
      CreateFileW(W(folder), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrorText(GetLastError());
  DWORD flags = 0;
  const bool readOnly =
      GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME) != 0;
  CloseHandle(handle);
  return readOnly ? u"the volume is read-only" : std::u16string();
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void CatchStopRequests(void (*onStop)()) {
  gOnStop = onStop;
  if (gHandled == nullptr) gHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StopRequestHandled() {
  if (gHandled != nullptr) SetEvent(gHandled);
}

}  // namespace qv::platform
