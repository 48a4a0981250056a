// Text in the calling thread's code page on POSIX: the codeset of its current locale, converted
// by our own routines for UTF-8 and ASCII and by iconv for any other.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/narrow_backend.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace qv::platform {

namespace {

// Converts text between the calling thread's locale encoding and UTF-16, and reports how exact a
// narrowing was. The codeset name is looked up afresh for a conversion, so a locale switch on the
// thread takes effect at the next one. UTF-8 and ASCII go to direct routines; other codesets use
// one thread-local pair of iconv descriptors, reopened when the name changes. Narrowing either
// measures, with a null output, or writes, and both passes must walk the text alike for their
// sizes to agree.
enum class Codeset { kUtf8, kAscii, kOther };

const char* ThreadCodesetName() {
  locale_t loc = uselocale(static_cast<locale_t>(nullptr));
  // A thread without a locale of its own gets LC_GLOBAL_LOCALE back from uselocale, and
  // nl_langinfo_l must not be given that value.
  if (loc == LC_GLOBAL_LOCALE) return nl_langinfo(CODESET);
  return nl_langinfo_l(CODESET, loc);
}

Codeset Classify(const char* name) {
  // Only these exact spellings match; any other name for the same codeset takes the iconv path.
  if (std::strcmp(name, "UTF-8") == 0 || std::strcmp(name, "utf8") == 0) return Codeset::kUtf8;
  if (std::strcmp(name, "ANSI_X3.4-1968") == 0 || std::strcmp(name, "ASCII") == 0) {
    return Codeset::kAscii;
  }
  return Codeset::kOther;
}

// iconv descriptors for the thread's current codeset, opened once per thread and codeset.
struct IconvPair {
  std::string codeset;
  iconv_t toWide = reinterpret_cast<iconv_t>(-1);
  iconv_t toNarrow = reinterpret_cast<iconv_t>(-1);
  ~IconvPair() { Reset(); }
  void Reset() {
    if (toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(toWide);
    if (toNarrow != reinterpret_cast<iconv_t>(-1)) iconv_close(toNarrow);
    toWide = toNarrow = reinterpret_cast<iconv_t>(-1);
  }
};

IconvPair& IconvFor(const char* codeset) {
  thread_local IconvPair pair;
  // A failed open leaves both descriptors at -1, so the next call tries again even when the name
  // already matches.
  if (pair.codeset != codeset || pair.toWide == reinterpret_cast<iconv_t>(-1)) {
    pair.Reset();
    pair.codeset = codeset;
    pair.toWide = iconv_open("UTF-16LE", codeset);
    pair.toNarrow = iconv_open(codeset, "UTF-16LE");
    if (pair.toWide == reinterpret_cast<iconv_t>(-1) ||
        pair.toNarrow == reinterpret_cast<iconv_t>(-1)) {
      // errno is saved before Reset, whose iconv_close may change it.
      int err = errno;
      pair.Reset();
      throw Error(ConversionFailure(static_cast<uint32_t>(err)));
    }
  }
  return pair;
}

void IconvToWide(std::string_view in, std::u16string& out, iconv_t cd) {
  // The descriptor is reused across calls, so conversion state left by an earlier text is cleared
  // first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char16_t chunk[512];
  while (srcLeft > 0) {
    char* dst = reinterpret_cast<char*>(chunk);
    size_t dstLeft = sizeof(chunk);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // What was converted before a stop is kept, on errors too: iconv has already moved src and dst
    // past it.
    out.append(chunk, static_cast<size_t>(reinterpret_cast<char16_t*>(dst) - chunk));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Invalid or incomplete input: one replacement character per byte, then go on.
      out.push_back(u'\uFFFD');
      ++src;
      --srcLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

// Converts to the thread's codeset; calls sink(bytes, n) for each piece produced. iconv without
// //TRANSLIT has no best fit; what it reports as irreversible is treated as one.
template <typename Sink>
void IconvToNarrow(std::u16string_view in, iconv_t cd, backend::Fit* fit, Sink&& sink) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
  size_t srcLeft = in.size() * sizeof(char16_t);
  char chunk[1024];
  while (srcLeft > 0) {
    char* dst = chunk;
    size_t dstLeft = sizeof(chunk);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    sink(chunk, static_cast<size_t>(dst - chunk));
    // A positive result counts irreversible conversions. kApproximated overrides kDefaulted, while
    // the branch below sets kDefaulted only over kExact, so the order in which the two occur in
    // the text does not matter.
    if (r != static_cast<size_t>(-1) && r > 0) *fit = backend::Fit::kApproximated;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unrepresentable or unpaired: the default character, skipping a whole pair if there is one.
      if (*fit == backend::Fit::kExact) *fit = backend::Fit::kDefaulted;
      sink("?", 1);
      char16_t c;
      std::memcpy(&c, src, sizeof c);
      size_t skip = sizeof(char16_t);
      // D83D DE00 skips 4 bytes and gives one '?'; a lone D83D skips 2. The length check keeps the
      // read of the next unit inside the text.
      if (c >= 0xD800 && c <= 0xDBFF && srcLeft >= 2 * sizeof(char16_t)) {
        char16_t next;
        std::memcpy(&next, src + sizeof(char16_t), sizeof next);
        if (next >= 0xDC00 && next <= 0xDFFF) skip *= 2;
      }
      src += skip;
      srcLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

// Must count exactly what AsciiWrite writes: 'a', U+00E9 and the pair D83D DE00 are 4 units and
// give 3 bytes.
size_t AsciiNarrowSize(std::u16string_view in, backend::Fit* fit) {
  // Every unit becomes one byte, a surrogate pair one '?'.
  size_t n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c >= 0x80) *fit = backend::Fit::kDefaulted;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      ++i;
    }
    ++n;
  }
  return n;
}

size_t AsciiWrite(std::u16string_view in, char* out, backend::Fit* fit) {
  char* w = out;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    *fit = backend::Fit::kDefaulted;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      ++i;
    }
    *w++ = '?';
  }
  return static_cast<size_t>(w - out);
}

}  // namespace

std::u16string NarrowToWide(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  const char* name = ThreadCodesetName();
  switch (Classify(name)) {
    case Codeset::kUtf8:
      // Enough for valid UTF-8: a sequence of one to three bytes gives one unit, one of four bytes
      // gives two.
      out.reserve(text.size());
      utf8::AppendUtf16(text, out);
      break;
    case Codeset::kAscii:
      out.resize(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        out[i] = b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD';
      }
      break;
    case Codeset::kOther:
      out.reserve(text.size());
      IconvToWide(text, out, IconvFor(name).toWide);
      break;
  }
  return out;
}

// A null out only measures. On the iconv path a piece that would pass outSize throws before it is
// copied, with earlier pieces already in out.
size_t backend::Narrow(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  *fit = Fit::kExact;
  const char* name = ThreadCodesetName();
  switch (Classify(name)) {
    case Codeset::kUtf8: {
      // Holds every character; only an unpaired surrogate is not exact.
      bool replaced = false;
      size_t n = out != nullptr ? utf8::WriteUtf8(text, out, '?', &replaced)
                                : utf8::Utf8Size(text, &replaced);
      if (replaced) *fit = Fit::kDefaulted;
      return n;
    }
    case Codeset::kAscii:
      return out != nullptr ? AsciiWrite(text, out, fit) : AsciiNarrowSize(text, fit);
    case Codeset::kOther:
      break;
  }
  size_t n = 0;
  IconvToNarrow(text, IconvFor(name).toNarrow, fit, [&](const char* p, size_t len) {
    if (out != nullptr) {
      if (n + len > outSize) throw Error(kInvalidArg);
      std::memcpy(out + n, p, len);
    }
    n += len;
  });
  return n;
}

size_t backend::NarrowBounded(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  *fit = Fit::kExact;
  const char* name = ThreadCodesetName();
  if (Classify(name) != Codeset::kOther) {
    // Own routines: measuring costs little beside iconv.
    const size_t n = Narrow(text, nullptr, 0, fit);
    // Nothing has been written yet at this point, so a text that does not fit leaves out untouched
    // on this path.
    if (n > outSize) return SIZE_MAX;
    return Narrow(text, out, outSize, fit);
  }
  size_t n = 0;
  bool overflow = false;
  IconvToNarrow(text, IconvFor(name).toNarrow, fit, [&](const char* p, size_t len) {
    // Overflow has to stick. With outSize 1100 and pieces of 1024, 1024 and 10 bytes, the second
    // does not fit, but the third would (1034) and would land after a gap. Later pieces are
    // dropped while the conversion runs on, so fit still covers the whole text.
    if (overflow || n + len > outSize) {
      overflow = true;
      return;
    }
    std::memcpy(out + n, p, len);
    n += len;
  });
  return overflow ? SIZE_MAX : n;
}

const bool backend::kAsciiLookAlikes = true;

backend::CodePageKey backend::ThreadCodePageKey() {
  CodePageKey key;
  const char* name = ThreadCodesetName();
  key.utf8 = Classify(name) == Codeset::kUtf8;
  const size_t len = std::strlen(name);
  if (len < sizeof key.name) {
    std::memcpy(key.name, name, len);
  } else {
    key.utf8 = false;
    key.number = 1;  // a name too long to keep: no table (kept as "not described")
  }
  return key;
}

bool backend::BuildNarrowTable(const CodePageKey& key, uint16_t* table) {
  std::memset(table, 0, 65536 * sizeof(uint16_t));
  if (key.number != 0 || key.utf8) return false;
  if (Classify(key.name) == Codeset::kAscii) return true;  // ASCII holds nothing above 0x7F
  // Each unit on its own, as the conversion of a single character does it: held when iconv
  // converts it without error and reports nothing irreversible.
  iconv_t cd = iconv_open(key.name, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool described = true;
  for (unsigned u = 1; u <= 0xFFFF && described; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const char16_t unit = static_cast<char16_t>(u);
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(&unit));
    size_t srcLeft = sizeof unit;
    unsigned char bytes[16];
    char* dst = reinterpret_cast<char*>(bytes);
    size_t dstLeft = sizeof bytes;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r == static_cast<size_t>(-1)) {
      if (u < 0x80) described = false;
      continue;
    }
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // a stateful codeset's shift back shows here
    const size_t len = sizeof bytes - dstLeft;
    if (u < 0x80) {
      described = r == 0 && len == 1 && bytes[0] == u;
    } else if (len > 2 || (len == 2 && bytes[0] == 0)) {
      described = false;
    } else if (r == 0 && len == 1 && bytes[0] >= 0x80) {
      // A character above ASCII that became an ASCII byte (glibc's Shift-JIS writes U+00A5 as
      // 0x5C) would read back as that byte, a backslash inside a JSON string: escaped instead.
      table[u] = bytes[0];
    } else if (r == 0 && len == 2) {
      table[u] = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    }
  }
  iconv_close(cd);
  return described;
}

}  // namespace qv::platform

namespace qv::platform {

std::u16string ThreadCodePageName() {
  std::u16string name;
  utf8::AppendUtf16(ThreadCodesetName(), name);
  return name;
}

}  // namespace qv::platform
