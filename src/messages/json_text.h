// The pieces every JSON document of the library is written with, straight into the host's code
// page: fixed ASCII pieces, integers, and text values escaped as JSON requires, each ending at its
// first zero unit, by the one escaping rule (json_blocks.h). What differs per target is the form of
// a unit above ASCII: UTF-8 encodes it, a table code page looks it up (platform::JsonNarrowing),
// UTF-16 keeps it (for a code page that only a conversion of the whole document can serve).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qv::json {

// ---- Targets -----------------------------------------------------------------------------------
struct ToWide {
  using Char = char16_t;
};
// The vector instructions the UTF-8 writer uses: SSE2, which both builds assume (the i686 DLL is
// compiled for it), or SSSE3's byte shuffles as well, when the processor has them (asked once, at
// run time). Both write the same bytes.
enum class Isa : uint8_t { kSse2, kSsse3 };
Isa BestIsa();
struct ToUtf8 {
  using Char = char;
  Isa isa = BestIsa();
};
struct ToTable {
  using Char = char;
  const uint16_t* table;
  Isa isa = BestIsa();  // for the Base64 of the appointment, which is ASCII in every code page
};

// Room a text value can take at most: kUnitRoom output units for each input unit (the longest
// form of one unit is an escape \uXXXX), plus kTextSlack for the block stores past its end.
inline constexpr size_t kUnitRoom = 6;
inline constexpr size_t kTextSlack = 16;

// ---- Pieces ------------------------------------------------------------------------------------
// A fixed ASCII piece; N counts the literal's zero.
template <typename Ch, size_t N>
inline Ch* Put(Ch* w, const char (&piece)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) w[i] = static_cast<Ch>(piece[i]);
  return w + (N - 1);
}

// A signed decimal, at most 11 units, written in place (the flags and counts of a list are
// mostly one digit).
template <typename Ch>
inline Ch* PutInt(Ch* w, int32_t value) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *w++ = static_cast<Ch>('-');
    magnitude = 0u - magnitude;
  }
  if (magnitude < 10) {
    *w = static_cast<Ch>('0' + magnitude);
    return w + 1;
  }
  size_t digits = 2;
  for (uint32_t limit = 100; digits < 10 && magnitude >= limit; limit *= 10) ++digits;
  Ch* p = w + digits;
  do {
    *--p = static_cast<Ch>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return w + digits;
}

// The text [p, end) up to its first zero unit, escaped, in the target's form.
char* PutText(char* w, const char16_t* p, const char16_t* end, ToUtf8);
char* PutText(char* w, const char16_t* p, const char16_t* end, ToTable to);
char16_t* PutText(char16_t* w, const char16_t* p, const char16_t* end, ToWide);

template <typename To>
inline typename To::Char* PutText(typename To::Char* w, std::u16string_view text, To to) {
  return PutText(w, text.data(), text.data() + text.size(), to);
}

// The Base64 of the UTF-8 bytes of `text` up to its first zero: at most 4 units for each unit.
char* PutBase64(char* w, std::u16string_view text, ToUtf8 to);
char* PutBase64(char* w, std::u16string_view text, ToTable);
char16_t* PutBase64(char16_t* w, std::u16string_view text, ToWide);

// Values that own their punctuation: a JSON string (quoted, escaped); the Base64 of a text as a
// string; a text that stays a bare number when it is a JSON number, else a string. A document is
// written as fixed pieces that hold the keys and the separators around these.
template <typename To>
inline typename To::Char* PutString(typename To::Char* w, std::u16string_view text, To to) {
  *w++ = static_cast<typename To::Char>('"');
  w = PutText(w, text, to);
  *w++ = static_cast<typename To::Char>('"');
  return w;
}
template <typename To>
inline typename To::Char* PutBase64String(typename To::Char* w, std::u16string_view text, To to) {
  *w++ = static_cast<typename To::Char>('"');
  w = PutBase64(w, text, to);
  *w++ = static_cast<typename To::Char>('"');
  return w;
}
template <typename To>
inline typename To::Char* PutNumberOrString(typename To::Char* w, std::u16string_view text, To to);

// ---- UTF-16 helpers other texts use ------------------------------------------------------------
inline void AppendInt(std::u16string& out, int32_t value) {
  char16_t buf[12];
  out.append(buf, static_cast<size_t>(PutInt(buf, value) - buf));
}

// The value up to its first zero unit.
inline std::u16string_view UpToZero(std::u16string_view text) {
  const size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

// True when the whole text is a JSON number.
bool IsJsonNumber(std::u16string_view text);

template <typename To>
inline typename To::Char* PutNumberOrString(typename To::Char* w, std::u16string_view text, To to) {
  using Ch = typename To::Char;
  const std::u16string_view value = UpToZero(text);
  if (!IsJsonNumber(value)) return PutString(w, value, to);
  for (char16_t c : value) *w++ = static_cast<Ch>(c);
  return w;
}

// Calls fn(To{...}) with the target of the thread's code page; false (fn not called) when it
// needs a conversion of the whole document (JsonNarrowing::Kind::kConvert).
template <typename Fn>
inline bool WithThreadTarget(Fn&& fn) {
  const platform::JsonNarrowing n = platform::ThreadJsonNarrowing();
  switch (n.kind) {
    case platform::JsonNarrowing::Kind::kUtf8:
      fn(ToUtf8{});
      return true;
    case platform::JsonNarrowing::Kind::kTable:
      fn(ToTable{n.table});
      return true;
    case platform::JsonNarrowing::Kind::kConvert:
      break;
  }
  return false;
}

}  // namespace qv::json
