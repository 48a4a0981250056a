// The list benchmark's baseline conversion on POSIX (host_reference.h): iconv from UTF-8 to
// UTF-16LE, then to the codeset of the thread's locale.
#include "platform/host_reference.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>

namespace qv::platform::reference {

namespace {

// Returns the bytes written to `out`, or SIZE_MAX when no converter opens or input is left over,
// so a truncated result is never reported as a length.
size_t Convert(const char* to, const char* from, const char* in, size_t inSize, char* out,
               size_t outSize) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return SIZE_MAX;
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t dstLeft = outSize;
  size_t r = 0;
  while (inSize > 0) {
    r = iconv(cd, &src, &inSize, &dst, &dstLeft);
    if (r != static_cast<size_t>(-1)) break;
    // A full buffer ends the loop here, which leaves room for the '?' below.
    if (errno == E2BIG || dstLeft == 0) break;
    // Not held: the default character, as WideCharToMultiByte writes it.
    *dst++ = '?';
    --dstLeft;
    src += 2;
    // A lone last byte counts as consumed; 1 - 2 would wrap the unsigned count.
    inSize = inSize >= 2 ? inSize - 2 : 0;
  }
  iconv_close(cd);
  return inSize > 0 ? SIZE_MAX : outSize - dstLeft;
}

}  // namespace

size_t Utf8ToThreadCodePage(std::string_view utf8, std::u16string& wide, char* out,
                            size_t outSize) {
  // With 0, `outSize - 1` below would wrap to SIZE_MAX.
  if (outSize == 0) return SIZE_MAX;
  // One unit per UTF-8 byte is enough: three bytes give one unit, four give a surrogate pair. The
  // buffer never shrinks, so `bytes`, not its size, marks the text's end.
  if (wide.size() < utf8.size()) wide.resize(utf8.size());
  const size_t bytes = Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(),
                               reinterpret_cast<char*>(wide.data()), 2 * wide.size());
  if (bytes == SIZE_MAX) return SIZE_MAX;
  // A null argument only queries the thread's locale.
  locale_t loc = uselocale(static_cast<locale_t>(nullptr));
  const char* codeset =
      loc == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, loc);
  // Keeps one byte for the terminator, which the returned length excludes: an `outSize` of 8 holds
  // 7 bytes of text.
  const size_t n = Convert(codeset, "UTF-16LE", reinterpret_cast<const char*>(wide.data()), bytes,
                           out, outSize - 1);
  if (n == SIZE_MAX) return SIZE_MAX;
  out[n] = '\0';
  return n;
}

}  // namespace qv::platform::reference
