// INI lookup over decoded file text, with the semantics of GetPrivateProfileStringW (ini_text.h).
#include "platform/ini_text.h"

#include "platform/utf8.h"

namespace qv::ini {

namespace {

// A carriage return counts as space, so lines ending in CR LF lose it when trimmed; the line feed
// is absent because Lookup has already split on it.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string DecodeFile(std::string_view bytes) {
  std::u16string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units, and the byte at offset 6 is
    // not read.
    out.resize((bytes.size() - 2) / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      auto lo = static_cast<unsigned char>(bytes[2 + 2 * i]);
      auto hi = static_cast<unsigned char>(bytes[3 + 2 * i]);
      // Low byte first: 2D 4E becomes 0x4E2D.
      out[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  utf8::AppendUtf16(bytes, out);
  return out;
}

// Walks the text once, line by line, and returns at the first matching key or at the header that
// ends the wanted section.
std::u16string Lookup(std::u16string_view text, std::u16string_view section,
                      std::u16string_view key) {
  section = Trim(section);
  key = Trim(key);
  bool inSection = false;
  bool sectionSeen = false;
  while (!text.empty()) {
    size_t nl = text.find(u'\n');
    std::u16string_view line = Trim(text.substr(0, nl));
    // A last line without a line feed takes all that is left, and the emptied text ends the loop.
    text = nl == std::u16string_view::npos ? std::u16string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == u';' || line.front() == u'#') continue;
    if (line.front() == u'[') {
      // Only the first section of a name is searched.
      if (inSection) return std::u16string();
      std::u16string_view name = line.substr(1);
      size_t close = name.find(u']');
      // Without a closing bracket the rest of the line is the name.
      if (close != std::u16string_view::npos) name = name.substr(0, close);
      inSection = !sectionSeen && EqualNoCase(Trim(name), section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    // The first '=' splits the line, so "k=a=b" gives "a=b". A line without one is all key, and
    // matching it returns the empty text.
    size_t eq = line.find(u'=');
    std::u16string_view name = Trim(line.substr(0, eq));
    if (!EqualNoCase(name, key)) continue;
    std::u16string_view value =
        eq == std::u16string_view::npos ? std::u16string_view() : Trim(line.substr(eq + 1));
    // At least two units are required so that a lone quote is not taken for a pair. Blanks inside
    // the quotes survive, since trimming came first.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Cut after the quotes are gone, so a quoted text of 255 units comes back whole.
    if (value.size() > kMaxValueUnits) value = value.substr(0, kMaxValueUnits);
    return std::u16string(value);
  }
  return std::u16string();
}

}  // namespace qv::ini
