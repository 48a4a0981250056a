// The list documents written in one pass from the records: UTF-8 straight into the host's size of
// scratch, or UTF-16 narrowed by one bounded conversion.
#include "messages/list_render.h"

#include <cstring>
#include <memory>
#include <vector>

#include "messages/json_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "quenvar/quenvar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::listdoc {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A fixed ASCII piece; N counts the literal's zero.
template <typename Ch, size_t N>
inline Ch* Put(Ch* w, const char (&piece)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) w[i] = static_cast<Ch>(piece[i]);
  return w + (N - 1);
}

template <typename Ch>
inline Ch* PutInt(Ch* w, int32_t value) {
  char digits[12];
  char* end = digits + sizeof digits;
  char* p = end;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  while (p < end) *w++ = static_cast<Ch>(*p++);
  return w;
}

// The escape of an ASCII unit that JSON does not take as it is.
template <typename Ch>
inline Ch* PutEscape(Ch* w, char16_t c) {
  *w++ = static_cast<Ch>('\\');
  switch (c) {
    case u'"':
      *w++ = static_cast<Ch>('"');
      return w;
    case u'\\':
      *w++ = static_cast<Ch>('\\');
      return w;
    case u'\b':
      *w++ = static_cast<Ch>('b');
      return w;
    case u'\f':
      *w++ = static_cast<Ch>('f');
      return w;
    case u'\n':
      *w++ = static_cast<Ch>('n');
      return w;
    case u'\r':
      *w++ = static_cast<Ch>('r');
      return w;
    case u'\t':
      *w++ = static_cast<Ch>('t');
      return w;
    default:
      break;
  }
  const char esc[5] = {'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  for (char e : esc) *w++ = static_cast<Ch>(e);
  return w;
}

inline bool NeedsEscape(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }

// ---- Text values -------------------------------------------------------------------------------
// Each writes [p, end) up to its first zero unit, escaped, and needs room for 6 output units per
// input unit (the longest form of one unit: \u00XX, or \ufffd for an unpaired surrogate).

// UTF-8: clean ASCII sixteen units at a time, the rest transcoded unit by unit. An unpaired
// surrogate, which the code page cannot hold, is written as the escape of U+FFFD.
char* PutTextUtf8(char* w, const char16_t* p, const char16_t* end) {
  for (;;) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      // Saturating: a unit of 0x80 and above becomes a byte that is negative or zero as a signed
      // byte, so "above 0x1F" holds exactly for the units 0x20..0x7F.
      const __m128i bytes = _mm_packus_epi16(a, b);
      const __m128i special =
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
      const __m128i clean = _mm_andnot_si128(special, _mm_cmpgt_epi8(bytes, low));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(clean));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
      if (mask == 0xFFFF) {
        w += 16;
        p += 16;
        continue;
      }
      const unsigned run = static_cast<unsigned>(__builtin_ctz(~mask));
      w += run;
      p += run;
      break;
    }
#endif
    // One unit that is not clean ASCII, then every further one that is not ASCII at all, and the
    // last units that make no block.
    bool first = true;
    while (p < end && (first || *p >= 0x80 || end - p < 16)) {
      first = false;
      const char16_t c = *p++;
      if (c < 0x80) {
        if (c == 0) return w;
        if (NeedsEscape(c)) {
          w = PutEscape(w, c);
        } else {
          *w++ = static_cast<char>(c);
        }
      } else if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | (c >> 6));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (IsHigh(c) && p < end && IsLow(*p)) {
        const uint32_t cp =
            0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (*p++ - 0xDC00u);
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (IsHigh(c) || IsLow(c)) {
        w = Put(w, "\\ufffd");
      } else {
        *w++ = static_cast<char>(0xE0 | (c >> 12));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    if (p >= end) return w;
  }
}

// UTF-16: only the escapes change anything; the conversion to the code page comes later.
char16_t* PutTextUtf16(char16_t* w, const char16_t* p, const char16_t* end) {
  for (;;) {
#if defined(__SSE2__)
    const __m128i control = _mm_set1_epi16(0x1F);
    const __m128i zero = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    while (end - p >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Units up to 0x1F (zero included) saturate to 0.
      const __m128i special =
          _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, control), zero),
                       _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      if (mask == 0) {
        w += 8;
        p += 8;
        continue;
      }
      const unsigned run = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
      w += run;
      p += run;
      break;
    }
#endif
    if (p >= end) return w;
    const char16_t c = *p++;
    if (c == 0) return w;
    if (NeedsEscape(c)) {
      w = PutEscape(w, c);
    } else {
      *w++ = c;
    }
  }
}

template <typename Ch>
inline Ch* PutText(Ch* w, const std::u16string& text) {
  const char16_t* p = text.data();
  if constexpr (sizeof(Ch) == 1) {
    return PutTextUtf8(w, p, p + text.size());
  } else {
    return PutTextUtf16(w, p, p + text.size());
  }
}

// The Base64 of the UTF-8 bytes of `text` up to its first zero, without a temporary string:
// the bytes pass through a small block, three at a time.
template <typename Ch>
Ch* PutBase64(Ch* w, const std::u16string& text) {
  std::u16string_view rest = json::UpToZero(text);
  unsigned char bytes[3 * 256 + 4];
  size_t held = 0;
  auto encode = [&](size_t n) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      *w++ = static_cast<Ch>(kBase64[(v >> 18) & 63]);
      *w++ = static_cast<Ch>(kBase64[(v >> 12) & 63]);
      *w++ = static_cast<Ch>(kBase64[(v >> 6) & 63]);
      *w++ = static_cast<Ch>(kBase64[v & 63]);
    }
    return i;
  };
  while (!rest.empty()) {
    // At most 256 units (768 bytes) a round, never splitting a surrogate pair.
    size_t take = rest.size() < 256 ? rest.size() : 256;
    if (take < rest.size() && IsHigh(rest[take - 1])) --take;
    held += utf8::WriteUtf8(rest.substr(0, take), reinterpret_cast<char*>(bytes) + held);
    rest.remove_prefix(take);
    const size_t done = encode(held);
    std::memmove(bytes, bytes + done, held - done);
    held -= done;
  }
  if (held == 1) {
    const unsigned v = bytes[0] << 16;
    *w++ = static_cast<Ch>(kBase64[(v >> 18) & 63]);
    *w++ = static_cast<Ch>(kBase64[(v >> 12) & 63]);
    *w++ = static_cast<Ch>('=');
    *w++ = static_cast<Ch>('=');
  } else if (held == 2) {
    const unsigned v = (bytes[0] << 16) | (bytes[1] << 8);
    *w++ = static_cast<Ch>(kBase64[(v >> 18) & 63]);
    *w++ = static_cast<Ch>(kBase64[(v >> 12) & 63]);
    *w++ = static_cast<Ch>(kBase64[(v >> 6) & 63]);
    *w++ = static_cast<Ch>('=');
  }
  return w;
}

// "origin": bare when its text is a JSON number, else a quoted, escaped string.
template <typename Ch>
Ch* PutOrigin(Ch* w, const std::u16string& origin) {
  std::u16string_view value = json::UpToZero(origin);
  if (json::IsJsonNumber(value)) {
    for (char16_t c : value) *w++ = static_cast<Ch>(c);
    return w;
  }
  *w++ = static_cast<Ch>('"');
  w = PutText(w, origin);
  *w++ = static_cast<Ch>('"');
  return w;
}

// Room one entry can take at most, in output units, SSE2 stores past a value included.
size_t EntryBound(const MsgRecord& r) {
  const size_t texts = r.title.size() + r.bizCode.size() + r.bizName.size() + r.dataType.size() +
                       r.level.size() + r.validStartDate.size() + r.validEndDate.size() +
                       r.publishDate.size() + r.origin.size();
  return 256 + 6 * texts + 4 * r.appointment.size();
}

// One entry, without the comma that separates it from the next.
template <typename Ch>
Ch* PutEntry(Ch* w, const MsgRecord& r) {
  w = Put(w, "{\"ID\":");
  w = PutInt(w, r.ID);
  w = Put(w, ",\"title\":\"");
  w = PutText(w, r.title);
  w = Put(w, "\",\"isRead\":");
  w = PutInt(w, r.isRead);
  w = Put(w, ",\"isHandle\":");
  w = PutInt(w, r.isHandle);
  w = Put(w, ",\"bizCode\":\"");
  w = PutText(w, r.bizCode);
  w = Put(w, "\",\"bizName\":\"");
  w = PutText(w, r.bizName);
  w = Put(w, "\",\"dataType\":\"");
  w = PutText(w, r.dataType);
  w = Put(w, "\",\"level\":\"");
  w = PutText(w, r.level);
  w = Put(w, "\",\"validStartDate\":\"");
  w = PutText(w, r.validStartDate);
  w = Put(w, "\",\"validEndDate\":\"");
  w = PutText(w, r.validEndDate);
  w = Put(w, "\",\"publishDate\":\"");
  w = PutText(w, r.publishDate);
  w = Put(w, "\",\"appointment\":\"");
  w = PutBase64(w, r.appointment);
  w = Put(w, "\",\"origin\":");
  w = PutOrigin(w, r.origin);
  *w++ = static_cast<Ch>('}');
  return w;
}

template <typename Ch>
Ch* PutTail(Ch* w, int32_t total) {
  w = Put(w, "],\"total\":");
  w = PutInt(w, total);
  *w++ = static_cast<Ch>('}');
  return w;
}

constexpr size_t kTailBound = 32;

}  // namespace

ListPage PageOf(const MsgRecord* records, int32_t count, int32_t pageNo, int32_t pageSize,
                int32_t total) {
  ListPage page;
  page.total = total;
  if (records == nullptr || count < 1) return page;
  // A start beyond 32 bits lies past the end of any list.
  const int64_t start = (static_cast<int64_t>(pageNo) - 1) * pageSize;
  const int64_t first = start < 0 ? 0 : start;
  if (start > INT32_MAX || first >= count) {
    page.records = records;
    return page;
  }
  const int64_t left = count - first;
  page.records = records + first;
  page.count = static_cast<size_t>(left < pageSize ? left : pageSize);
  return page;
}

size_t RenderUtf8(const ListPage& page, char* out, size_t capacity) {
  char* w = out;
  char* const end = out + capacity;
  // Writes one piece straight when its bound fits the room left; near the end through a block of
  // its own, copied only when the piece really fits: so the exact fit is decided without a
  // measuring pass and nothing is written past `end`.
  std::vector<char> spill;
  auto piece = [&](size_t bound, auto&& write) {
    if (static_cast<size_t>(end - w) >= bound) {
      w = write(w);
      return true;
    }
    spill.resize(bound);
    const size_t n = static_cast<size_t>(write(spill.data()) - spill.data());
    if (n > static_cast<size_t>(end - w)) return false;
    std::memcpy(w, spill.data(), n);
    w += n;
    return true;
  };
  if (!piece(16, [](char* p) { return Put(p, "{\"msgList\":["); })) return kNoFit;
  for (size_t i = 0; i < page.count; ++i) {
    const MsgRecord& r = page.records[i];
    const bool comma = i > 0;
    if (!piece(EntryBound(r), [&](char* p) {
          if (comma) *p++ = ',';
          return PutEntry(p, r);
        })) {
      return kNoFit;
    }
  }
  if (!piece(kTailBound, [&](char* p) {
        p = PutTail(p, page.total);
        *p++ = '\0';
        return p;
      })) {
    return kNoFit;
  }
  return static_cast<size_t>(w - out) - 1;
}

bool RenderUtf16(const ListPage& page, std::u16string& out, size_t unitLimit) {
  // Grows as it goes; every piece gets its bound of room before it is written.
  size_t used = 0;
  auto reserve = [&](size_t bound) {
    if (out.size() - used < bound)
      out.resize(used + bound > 2 * out.size() ? used + bound : 2 * out.size());
    return out.data() + used;
  };
  out.clear();
  out.resize(4096);
  used = static_cast<size_t>(Put(reserve(16), "{\"msgList\":[") - out.data());
  for (size_t i = 0; i < page.count; ++i) {
    const MsgRecord& r = page.records[i];
    char16_t* p = reserve(EntryBound(r));
    if (i > 0) *p++ = u',';
    used = static_cast<size_t>(PutEntry(p, r) - out.data());
    if (used > unitLimit) return false;
  }
  used = static_cast<size_t>(PutTail(reserve(kTailBound), page.total) - out.data());
  out.resize(used);
  return used <= unitLimit;
}

int32_t RenderToHost(const ListPage& page, char* buffer, size_t capacity) {
  if (capacity == 0) return QV_REJECTED;
  // The host's buffer changes only once the whole document is known to fit.
  std::unique_ptr<char[]> scratch(new char[capacity]);
  size_t n;
  if (platform::ThreadCodePageIsUtf8()) {
    n = RenderUtf8(page, scratch.get(), capacity);
  } else {
    std::u16string wide;
    // No code page needs less than one byte for two units.
    if (!RenderUtf16(page, wide, 2 * (capacity - 1))) return QV_REJECTED;
    n = platform::JsonToNarrowBounded(wide, scratch.get(), capacity - 1);
    if (n != kNoFit) scratch[n] = '\0';
  }
  if (n == kNoFit) return QV_REJECTED;
  std::memcpy(buffer, scratch.get(), n + 1);
  return QV_OK;
}

void AppendEscapedText(std::u16string& out, std::u16string_view text) {
  const size_t base = out.size();
  out.resize(base + 6 * text.size() + 8);
  char16_t* end = PutTextUtf16(out.data() + base, text.data(), text.data() + text.size());
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace qv::listdoc
