// The Windows list benchmark's baseline conversion (host_reference.h).
#include "platform/host_reference.h"

#include <cstdint>

#include "platform/win32/wide.h"

namespace qv::platform::reference {

size_t Utf8ToThreadCodePage(std::string_view utf8, std::u16string& wide, char* out,
                            size_t outSize) {
  if (outSize == 0 || utf8.size() > 0x7FFFFFFF) return SIZE_MAX;
  if (wide.size() < utf8.size()) wide.resize(utf8.size());  // never more units than bytes
  auto* w = reinterpret_cast<wchar_t*>(wide.data());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w,
                                        static_cast<int>(wide.size()));
  if (units <= 0 && !utf8.empty()) return SIZE_MAX;
  const int room = outSize - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(outSize - 1);
  const int n =
      units == 0 ? 0 : WideCharToMultiByte(CP_THREAD_ACP, 0, w, units, out, room, nullptr, nullptr);
  if (n <= 0 && units > 0) return SIZE_MAX;
  out[n] = '\0';
  return static_cast<size_t>(n);
}

}  // namespace qv::platform::reference
