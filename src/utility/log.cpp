// The log's entry format, masking of its text arguments, and the write under its lock.
#include "utility/log.h"

#include <cstdint>
#include <new>

#include "platform/utf8.h"
#include "utility/mask.h"
#include "utility/paths.h"
#include "utility/settings.h"
#include "utility/units.h"

namespace qv {

namespace {

// Appends UTF-8 with CR and LF written as \r and \n, so one entry stays one line. One pass: ASCII
// is copied (four units at a time where it can), each run of other units goes through the UTF-8
// writer.
void AppendLogText(std::string& out, std::u16string_view text) {
  const size_t base = out.size();
  // No unit takes more than three bytes: CR and LF two, a surrogate pair four for its two units.
  out.resize(base + 3 * text.size());
  char* const start = out.data() + base;
  char* w = start;
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
    // Four ASCII units without CR or LF at once, the usual case.
    if (end - p >= 4) {
      const uint64_t word = units::Load(p);
      if ((word & 0xFF80FF80FF80FF80u) == 0 &&
          (units::UnitsEqual(word, u'\r') | units::UnitsEqual(word, u'\n')) == 0) {
        for (int k = 0; k < 4; ++k) w[k] = static_cast<char>(p[k]);
        w += 4;
        p += 4;
        continue;
      }
    }
    const char16_t c = *p;
    if (c >= 0x80) {
      const char16_t* run = p;
      while (p < end && *p >= 0x80) ++p;
      w += utf8::WriteUtf8(std::u16string_view(run, static_cast<size_t>(p - run)), w);
      continue;
    }
    if (c == u'\r' || c == u'\n') {
      *w++ = '\\';
      *w++ = c == u'\r' ? 'r' : 'n';
    } else {
      *w++ = static_cast<char>(c);
    }
    ++p;
  }
  out.resize(base + static_cast<size_t>(w - start));
}

// Host and center text: masked piece by piece as it is written.
void AppendMaskedLogText(std::string& out, std::u16string_view text) {
  MaskTokensInPieces(text, [&out](std::u16string_view piece) { AppendLogText(out, piece); });
}

// Digits by hand: snprintf costs as much as the write of the entry itself.
void AppendDecimal(std::string& out, int64_t n) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  uint64_t m = n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (n < 0) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
}

// n in at least `width` digits (all of them when it has more), at p; returns the end.
char* PutPadded(char* p, int n, int width) {
  char digits[16];
  char* d = digits + sizeof digits;
  auto m = static_cast<unsigned>(n < 0 ? 0 : n);
  do {
    *--d = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  while (digits + sizeof digits - d < width) *--d = '0';
  while (d < digits + sizeof digits) *p++ = *d++;
  return p;
}

// "YYYY-MM-DD hh:mm:ss.mmm", built in place and appended at once.
void AppendTimestamp(std::string& out, const platform::LocalTime& t) {
  char buf[7 * 10 + 6];  // seven fields of at most ten digits, six separators
  char* p = PutPadded(buf, t.year, 4);
  *p++ = '-';
  p = PutPadded(p, t.month, 2);
  *p++ = '-';
  p = PutPadded(p, t.day, 2);
  *p++ = ' ';
  p = PutPadded(p, t.hour, 2);
  *p++ = ':';
  p = PutPadded(p, t.minute, 2);
  *p++ = ':';
  p = PutPadded(p, t.second, 2);
  *p++ = '.';
  p = PutPadded(p, t.millisecond, 3);
  out.append(buf, static_cast<size_t>(p - buf));
}

void FormatInto(std::string& out, const char16_t* format, const LogArg* args, size_t count) {
  if (format == nullptr) return;
  std::u16string_view fmt(format);
  size_t next = 0;
  size_t runStart = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != u'%') continue;
    AppendLogText(out, fmt.substr(runStart, i - runStart));
    size_t j = i + 1;
    if (j < fmt.size() && fmt[j] == u'%') {
      out += '%';
      i = j;
      runStart = j + 1;
      continue;
    }
    if (j < fmt.size() && fmt[j] == u'l') ++j;
    char16_t conv = j < fmt.size() ? fmt[j] : u'\0';
    const LogArg* arg = next < count ? &args[next] : nullptr;
    ++next;
    if (conv == u's' && arg != nullptr && arg->kind == LogArg::Kind::kText) {
      AppendMaskedLogText(out, arg->text);
    } else if (conv == u's' && arg != nullptr && arg->kind == LogArg::Kind::kOwnText) {
      AppendLogText(out, arg->text);
    } else if (conv == u'd' && arg != nullptr && arg->kind == LogArg::Kind::kInt) {
      AppendDecimal(out, arg->number);
    } else {
      out += "<?>";
    }
    i = j < fmt.size() ? j : fmt.size() - 1;
    runStart = i + 1;
  }
  if (runStart < fmt.size()) AppendLogText(out, fmt.substr(runStart));
}

}  // namespace

CLog* CLog::Instance() noexcept {
  // Built in static storage, which allocates nothing, so creating the logger cannot fail. Never
  // destroyed: exports may still log while the process tears down static objects.
  alignas(CLog) static unsigned char storage[sizeof(CLog)];
  static CLog* const instance = new (storage) CLog;
  return instance;
}

namespace {
// Built while the library is loaded: a fork must never meet its first construction half done.
[[maybe_unused]] CLog* const gBuiltAtLoad = CLog::Instance();
}  // namespace

std::string CLog::FormatMessage(const char16_t* format, const LogArg* args, size_t count) {
  std::string out;
  FormatInto(out, format, args, count);
  return out;
}

std::string CLog::Head(int32_t level, const char16_t* label, int32_t line, size_t room) {
  platform::LocalTime t = platform::Now();
  // Room for the whole line at once: the fixed part and the texts at their largest.
  room += 96 + (label != nullptr ? 3 * std::u16string_view(label).size() : 0);
  std::string entry;
  entry.reserve(room);
  AppendTimestamp(entry, t);
  entry += " L";
  AppendDecimal(entry, level);
  entry += " T";
  AppendDecimal(entry, platform::CurrentThreadId());
  entry += ' ';
  if (label != nullptr) AppendLogText(entry, label);
  entry += ':';
  AppendDecimal(entry, line);
  entry += ' ';
  return entry;
}

std::string CLog::Entry(int32_t level, const char16_t* label, int32_t line, const char16_t* format,
                        const LogArg* args, size_t count) {
  size_t room = format != nullptr ? 3 * std::u16string_view(format).size() : 0;
  for (size_t i = 0; i < count; ++i) room += 3 * args[i].text.size() + 24;
  std::string entry = Head(level, label, line, room);
  FormatInto(entry, format, args, count);
  entry += '\n';
  return entry;
}

std::string CLog::SettingsNotice(const LibrarySettings& settings) {
  if (settings.ignoredMaxSize.empty()) return std::string();
  const LogArg notice[] = {MakeLogArg(settings.ignoredMaxSize),
                           MakeLogArg(static_cast<int32_t>(settings.logMaxBytes))};
  return FormatMessage(
      u"Quenvar.ini: MaxSize=%s is not a number of bytes and is ignored; the limit stays %d bytes",
      notice, 2);
}

void CLog::Write(int32_t level, const char16_t* label, int32_t line, const char16_t* format,
                 const LogArg* args, size_t count) noexcept {
  try {
    const std::string entry = Entry(level, label, line, format, args, count);
    const LibrarySettings& settings = Settings();

    platform::CriticalSectionLock hold(lock_);
    if (!opened_) opened_ = file_.Open(LibraryFolder());
    if (opened_ && !told_) {
      // Said once per process, before its first entry.
      told_ = true;
      const std::string notice = SettingsNotice(settings);
      if (!notice.empty()) {
        std::string text = Head(1, u"Settings", __LINE__, notice.size());
        text += notice;
        text += '\n';
        file_.Append(text.data(), text.size(), settings.logMaxBytes);
      }
    }
    if (opened_ && !file_.Append(entry.data(), entry.size(), settings.logMaxBytes)) {
      file_.Close();  // reopened by the next entry
      opened_ = false;
    }
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace qv
