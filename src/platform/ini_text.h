// INI lookup over decoded text, with the semantics of GetPrivateProfileStringW: sections and keys
// compared without regard to ASCII case, keys and values trimmed, one pair of surrounding quotes
// removed, the first match wins, ';' and '#' lines are comments, a value is cut to 255 units.
// The POSIX backend reads files through it; Windows asks the system.
#pragma once

#include <string>
#include <string_view>

namespace qv::ini {

inline constexpr size_t kMaxValueUnits = 255;  // a 256-unit buffer with its terminator

// Decodes file bytes: UTF-16LE with BOM, UTF-8 with or without BOM.
std::u16string DecodeFile(std::string_view bytes);
// Empty when the section or key is absent.
std::u16string Lookup(std::u16string_view text, std::u16string_view section,
                      std::u16string_view key);

}  // namespace qv::ini
