// Appending JSON pieces to one wide buffer: integers without printf, text values escaped with a
// scan that copies clean runs whole. A text value ends at its first zero unit.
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

// A fixed piece followed by an escaped text value.
inline void AppendPieceAndText(std::u16string& out, std::u16string_view piece,
                               const std::u16string& value) {
  out.append(piece);
  AppendEscaped(out, value);
}

// True when the whole text is a JSON number.
bool IsJsonNumber(std::u16string_view text);

// The "origin" value of a list entry: bare when it is a JSON number, else a quoted escaped string.
void AppendOrigin(std::u16string& out, const std::u16string& origin);

}  // namespace qv::json
