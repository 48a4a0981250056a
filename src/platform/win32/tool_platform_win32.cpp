// What the host tools need from Windows beyond the library's needs (tool_platform.h): a module's
// file version from its VERSIONINFO, and stop requests handled on a thread of their own.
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

void CatchStopRequests(void (*onStop)()) {
  gOnStop = onStop;
  if (gHandled == nullptr) gHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StopRequestHandled() {
  if (gHandled != nullptr) SetEvent(gHandled);
}

}  // namespace qv::platform
