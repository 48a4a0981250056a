// Appending JSON to one wide buffer: integers without printf, text values escaped with a scan that
// copies clean runs whole, and field writers that own their punctuation. A text value ends at its
// first zero unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::json {

inline void AppendInt(std::u16string& out, int32_t value) {
  char16_t buf[12];
  char16_t* end = buf + 12;
  char16_t* p = end;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = u'-';
  out.append(p, static_cast<size_t>(end - p));
}

// The value up to its first zero unit.
inline std::u16string_view UpToZero(const std::u16string& text) {
  size_t zero = text.find(u'\0');
  return zero == std::u16string::npos ? std::u16string_view(text)
                                      : std::u16string_view(text).substr(0, zero);
}

// Escapes `text` up to its first zero unit.
void AppendEscaped(std::u16string& out, std::u16string_view text);
inline void AppendEscaped(std::u16string& out, const std::u16string& text) {
  AppendEscaped(out, UpToZero(text));
}

// ---- Writers that own their punctuation -------------------------------------------------------
// Each writer puts the separator it needs before itself (a comma unless its container has just
// opened), so no literal straddles two fields and every field reads on its own line.
inline void AppendSeparator(std::u16string& out) {
  if (!out.empty() && out.back() != u'{' && out.back() != u'[') out.push_back(u',');
}
inline void OpenObject(std::u16string& out) {
  AppendSeparator(out);
  out.push_back(u'{');
}
inline void OpenArray(std::u16string& out) {
  AppendSeparator(out);
  out.push_back(u'[');
}
inline void Close(std::u16string& out, char16_t bracket) { out.push_back(bracket); }
// "key": with its separator; the key is the library's own and needs no escaping.
inline void AppendKey(std::u16string& out, std::u16string_view key) {
  AppendSeparator(out);
  out.push_back(u'"');
  out.append(key);
  out.append(u"\":");
}
// "key":"<escaped value up to its first zero>"
inline void AppendStringField(std::u16string& out, std::u16string_view key,
                              std::u16string_view value) {
  AppendKey(out, key);
  out.push_back(u'"');
  AppendEscaped(out, value);
  out.push_back(u'"');
}
inline void AppendStringField(std::u16string& out, std::u16string_view key,
                              const std::u16string& value) {
  AppendStringField(out, key, UpToZero(value));
}
// "key":<decimal>
inline void AppendIntField(std::u16string& out, std::u16string_view key, int32_t value) {
  AppendKey(out, key);
  AppendInt(out, value);
}
// "key":[ ... opened; the caller adds the elements and closes it.
inline void OpenArrayField(std::u16string& out, std::u16string_view key) {
  AppendKey(out, key);
  out.push_back(u'[');
}

// True when the whole text is a JSON number.
bool IsJsonNumber(std::u16string_view text);

}  // namespace qv::json
