// The escaping rule of every JSON text value, once, and the writers built on it that read each
// unit of a text once: UTF-8 eight units a step (find the zero, test the escapes, transcode and
// store in one look at the block), and Base64 of a text's UTF-8 bytes straight into the output.
// Included by json_text.cpp (SSE2, which both builds assume) and json_text_ssse3.cpp (compiled
// for SSSE3, called only where the processor has it): everything here has internal linkage, so
// the two copies never mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace qv::json {

// Where a UTF-8 run stopped: `w` past its bytes; `zero` when at a zero unit of the text.
struct Utf8Run {
  char* w;
  bool zero;
};

// The SSSE3 copies (json_text_ssse3.cpp): the same bytes as the SSE2 ones.
namespace ssse3 {
char* PutUtf8Text(char* w, const char16_t* p, const char16_t* end);
char* PutBase64(char* w, const char16_t* p, const char16_t* end);
}  // namespace ssse3

namespace {

// ---- The escaping rule -------------------------------------------------------------------------
// A unit up to kLastControl, a double quote or a backslash is written as an escape; every other
// unit passes (transcoded to the target). The block tests below are this rule on 8 and 16 lanes.
constexpr char16_t kLastControl = 0x1F;
constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';
constexpr bool IsEscaped(char16_t c) { return c <= kLastControl || c == kQuote || c == kBackslash; }

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

#if defined(__SSE2__)
// The rule on eight units: all ones in the lanes it escapes.
inline __m128i EscapedLanes(__m128i units) {
  const __m128i control =
      _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(kLastControl)), _mm_setzero_si128());
  return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(kQuote)),
                                            _mm_cmpeq_epi16(units, _mm_set1_epi16(kBackslash))));
}
// The rule on sixteen units packed to bytes with unsigned saturation (_mm_packus_epi16): all ones
// in the bytes of ASCII units it passes. A unit from 0x80 to 0x7FFF packs to a byte of 0x80 and
// above; one from 0x8000 packs to 0, which the rule escapes: neither counts as passing ASCII.
inline __m128i PlainAsciiBytes(__m128i bytes) {
  const __m128i control = _mm_cmpeq_epi8(
      _mm_subs_epu8(bytes, _mm_set1_epi8(static_cast<char>(kLastControl))), _mm_setzero_si128());
  const __m128i escaped = _mm_or_si128(
      control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kQuote))),
                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kBackslash)))));
  return _mm_andnot_si128(escaped, _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-1)));
}
#endif

// ---- One unit at a time ------------------------------------------------------------------------

// \uXXXX of any unit.
template <typename Ch>
inline Ch* PutUnitEscape(Ch* w, char16_t c) {
  const char esc[6] = {'\\',         'u', kHex[c >> 12], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF],
                       kHex[c & 0xF]};
  for (char e : esc) *w++ = static_cast<Ch>(e);
  return w;
}

// The escape of a unit the rule escapes: the short forms JSON has, else \u00XX.
template <typename Ch>
inline Ch* PutEscape(Ch* w, char16_t c) {
  char second = 0;
  switch (c) {
    case kQuote:
      second = '"';
      break;
    case kBackslash:
      second = '\\';
      break;
    case u'\b':
      second = 'b';
      break;
    case u'\f':
      second = 'f';
      break;
    case u'\n':
      second = 'n';
      break;
    case u'\r':
      second = 'r';
      break;
    case u'\t':
      second = 't';
      break;
    default:
      return PutUnitEscape(w, c);
  }
  *w++ = static_cast<Ch>('\\');
  *w++ = static_cast<Ch>(second);
  return w;
}

// The UTF-8 form of the unit `c` at p[-1] above ASCII; `p` may step over its low surrogate. An
// unpaired surrogate, which is no character, becomes the escape of U+FFFD in JSON (kJson) and '?'
// in the bytes Base64 encodes.
template <bool kJson>
inline char* PutUtf8Above(char* w, char16_t c, const char16_t*& p, const char16_t* end) {
  if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (IsHigh(c) && p < end && IsLow(*p)) {
    const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (*p++ - 0xDC00u);
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (IsHigh(c) || IsLow(c)) {
    if constexpr (kJson) {
      w = PutUnitEscape(w, u'\uFFFD');
    } else {
      *w++ = '?';
    }
  } else {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

// One unit of any kind; false at a zero unit (not consumed then).
template <bool kJson>
inline bool PutUtf8Unit(char*& w, const char16_t*& p, const char16_t* end) {
  const char16_t c = *p;
  if (c == 0) return false;
  ++p;
  if (c >= 0x80) {
    w = PutUtf8Above<kJson>(w, c, p, end);
  } else if (kJson && IsEscaped(c)) {
    w = PutEscape(w, c);
  } else {
    *w++ = static_cast<char>(c);
  }
  return true;
}

// ---- Eight units a step ------------------------------------------------------------------------
#if defined(__SSE2__)

// For four units each 32 bits wide: the unit itself where `ascii` is set, else its three UTF-8
// bytes, first byte lowest.
inline __m128i Utf8Words(__m128i units, __m128i ascii) {
  const __m128i lead = _mm_srli_epi32(units, 12);
  const __m128i middle = _mm_and_si128(_mm_slli_epi32(units, 2), _mm_set1_epi32(0x3F00));
  const __m128i last = _mm_and_si128(_mm_slli_epi32(units, 16), _mm_set1_epi32(0x3F0000));
  const __m128i three =
      _mm_or_si128(_mm_or_si128(lead, middle), _mm_or_si128(last, _mm_set1_epi32(0x8080E0)));
  return _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, three));
}

#if defined(__SSSE3__)
// Per pattern of four units (bit i: unit i is one byte) the shuffle that packs their words
// tight, and the bytes of its first 0 to 4 units.
struct Compaction {
  alignas(16) uint8_t shuffle[16][16];
  uint8_t length[16][5];
};
constexpr Compaction MakeCompaction() {
  Compaction c{};
  for (int m = 0; m < 16; ++m) {
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      c.length[m][i] = static_cast<uint8_t>(n);
      const int bytes = (m >> i & 1) != 0 ? 1 : 3;
      for (int b = 0; b < bytes; ++b) c.shuffle[m][n++] = static_cast<uint8_t>(4 * i + b);
    }
    c.length[m][4] = static_cast<uint8_t>(n);
    while (n < 16) c.shuffle[m][n++] = 0x80;
  }
  return c;
}
constexpr Compaction kCompaction = MakeCompaction();
#endif

// The first `count` of four units' words (Utf8Words) written tight; `oneByte` bit i: unit i is
// one byte. Stores up to 16 bytes, of which the tight form is the first.
inline char* PutUtf8Words(char* w, __m128i words, unsigned oneByte, unsigned count = 4) {
#if defined(__SSSE3__)
  const __m128i pattern =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kCompaction.shuffle[oneByte]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(words, pattern));
  return w + kCompaction.length[oneByte][count];
#else
  alignas(16) uint32_t word[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(word), words);
  for (unsigned i = 0; i < count; ++i) {
    std::memcpy(w, &word[i], 4);
    w += (oneByte >> i & 1) != 0 ? 1 : 3;
  }
  return w;
#endif
}

#endif

#if defined(__SSE2__)
// The eight units of `v` from lane `drop` on, moved to the bottom, zeros above them.
inline __m128i UnitsFrom(__m128i v, unsigned drop) {
#if defined(__SSSE3__)
  alignas(16) static constexpr uint8_t kSlide[32] = {
      0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
      11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
      0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSlide + 2 * drop)));
#else
  switch (drop) {
    case 1:
      return _mm_srli_si128(v, 2);
    case 2:
      return _mm_srli_si128(v, 4);
    case 3:
      return _mm_srli_si128(v, 6);
    case 4:
      return _mm_srli_si128(v, 8);
    case 5:
      return _mm_srli_si128(v, 10);
    case 6:
      return _mm_srli_si128(v, 12);
    default:
      return _mm_srli_si128(v, 14);
  }
#endif
}
#endif

// The UTF-8 form of [p, end) up to its first zero unit, escaped by the rule with kJson, else as it
// stands (the bytes Base64 encodes). Blocks of eight units whose units are all passing ASCII or
// all of three bytes, or a mix of the two, are written whole; a block with another unit goes one
// unit at a time up to that unit. The last units short of a block are read as the end of the
// text's last eight, moved down with zeros after them (which end the text there); in a text
// shorter than eight, four to seven units as two overlapping fours, fewer one at a time. Stores
// up to 16 bytes past its end.
template <bool kJson>
inline Utf8Run PutUtf8Run(char* w, const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
  const char16_t* const begin = p;
  for (;;) {
    __m128i units;
    if (end - p >= 8) {
      units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if (p == end) {
      return {w, false};
    } else if (end - begin >= 8) {
      units = UnitsFrom(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 8)),
                        static_cast<unsigned>(8 - (end - p)));
    } else if (end - p >= 4) {
      // Four to seven units left of a short text: its first four and its last four, the latter
      // moved down past the units the first four hold.
      const auto past = static_cast<int>(16 * (8 - (end - p)));
      units = _mm_unpacklo_epi64(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
          _mm_srl_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 4)),
                        _mm_cvtsi32_si128(past)));
    } else {
      break;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x80)), zero);
    const __m128i refused = kJson ? EscapedLanes(units) : _mm_cmpeq_epi16(units, zero);
    const __m128i plain = _mm_andnot_si128(refused, ascii);
    // Three bytes: from U+0800, surrogates excepted.
    const __m128i top = _mm_and_si128(units, _mm_set1_epi16(-0x800));
    const __m128i notThree =
        _mm_or_si128(_mm_cmpeq_epi16(top, zero),
                     _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<int16_t>(0xD800))));
    const __m128i fits = _mm_or_si128(plain, _mm_andnot_si128(notThree, _mm_set1_epi16(-1)));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(fits, plain)));
    const unsigned fitting = bits & 0xFF;
    const unsigned oneByte = bits >> 8;
    if (bits == 0xFFFF) {  // all passing ASCII (never past the end: the zeros there do not fit)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(units, units));
      w += 8;
      p += 8;
      continue;
    }
    const __m128i lo = Utf8Words(_mm_unpacklo_epi16(units, zero), _mm_unpacklo_epi16(plain, plain));
    const auto hi = [&] {
      return Utf8Words(_mm_unpackhi_epi16(units, zero), _mm_unpackhi_epi16(plain, plain));
    };
    if (fitting == 0xFF) {
      w = PutUtf8Words(w, lo, oneByte & 0xF);
      w = PutUtf8Words(w, hi(), oneByte >> 4);
      p += 8;
      continue;
    }
    // The fitting units before the first other one, then that one on its own.
    const auto lead = static_cast<unsigned>(__builtin_ctz(~fitting));
    if (lead > 0) w = PutUtf8Words(w, lo, oneByte & 0xF, lead < 4 ? lead : 4);
    if (lead > 4) w = PutUtf8Words(w, hi(), oneByte >> 4, lead - 4);
    p += lead;
    if (p == end) return {w, false};
    if (!PutUtf8Unit<kJson>(w, p, end)) return {w, true};
  }
#endif
  while (p < end) {
    if (!PutUtf8Unit<kJson>(w, p, end)) return {w, true};
  }
  return {w, false};
}

// ---- Base64 ------------------------------------------------------------------------------------

template <typename Ch>
inline Ch* PutBase64Group(Ch* w, uint32_t v) {
  w[0] = static_cast<Ch>(kBase64[(v >> 18) & 63]);
  w[1] = static_cast<Ch>(kBase64[(v >> 12) & 63]);
  w[2] = static_cast<Ch>(kBase64[(v >> 6) & 63]);
  w[3] = static_cast<Ch>(kBase64[v & 63]);
  return w + 4;
}

#if defined(__SSSE3__)
// Twelve bytes at `in` (sixteen readable) as sixteen Base64 characters (W. Mula's method: each
// 3-byte group spread to four 6-bit indexes by multiplies, then an index-to-letter offset picked
// by a shuffle).
inline char* PutBase64Block(char* w, const uint8_t* in) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  v = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m128i ac =
      _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i bd =
      _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  const __m128i index = _mm_or_si128(ac, bd);
  // 0..25 -> 'A', 26..51 -> 'a', 52..61 -> '0', 62 -> '+', 63 -> '/'.
  __m128i pick = _mm_subs_epu8(index, _mm_set1_epi8(51));
  pick = _mm_or_si128(pick,
                      _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), index), _mm_set1_epi8(13)));
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m128i letters = _mm_add_epi8(_mm_shuffle_epi8(offsets, pick), index);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), letters);
  return w + 16;
}
#endif

// The Base64 of the UTF-8 bytes of [p, end) up to its first zero unit (an unpaired surrogate as
// '?'): each round transcodes a piece of the text into a block on the stack and encodes its whole
// groups straight into the output, keeping the one or two bytes left for the next round.
template <typename Ch>
inline Ch* PutBase64Text(Ch* w, const char16_t* p, const char16_t* end) {
  constexpr size_t kUnits = 256;  // a round; at most three bytes each
  alignas(16) uint8_t bytes[3 * kUnits + 2 + 16 + 16];
  size_t held = 0;
  bool zero = false;
  while (p < end && !zero) {
    const char16_t* stop = end - p > static_cast<ptrdiff_t>(kUnits) ? p + kUnits : end;
    if (stop < end && IsHigh(stop[-1])) --stop;  // never split a pair
    const Utf8Run run = PutUtf8Run<false>(reinterpret_cast<char*>(bytes + held), p, stop);
    zero = run.zero;
    p = stop;
    const auto n = static_cast<size_t>(reinterpret_cast<uint8_t*>(run.w) - bytes);
    size_t i = 0;
#if defined(__SSSE3__)
    if constexpr (sizeof(Ch) == 1) {
      for (; n - i >= 12; i += 12) w = PutBase64Block(w, bytes + i);
    }
#endif
    for (; n - i >= 3; i += 3) {
      w = PutBase64Group(w,
                         (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2]);
    }
    held = n - i;  // at most two
    bytes[0] = bytes[i];
    bytes[1] = bytes[i + 1];
  }
  if (held == 0) return w;
  const uint32_t v = (uint32_t{bytes[0]} << 16) | (held == 2 ? uint32_t{bytes[1]} << 8 : 0);
  w = PutBase64Group(w, v);
  w[-1] = static_cast<Ch>('=');
  if (held == 1) w[-2] = static_cast<Ch>('=');
  return w;
}

}  // namespace

}  // namespace qv::json
