// The log's entry format, masking of its text arguments, and the write under its lock.
#include "utility/log.h"

#include <cstdint>
#include <new>

#include "platform/utf8.h"
#include "utility/mask.h"
#include "utility/paths.h"
#include "utility/settings.h"

namespace qv {

namespace {

// Appends UTF-8 with CR and LF written as \r and \n, so one entry stays one line.
void AppendLogText(std::string& out, std::u16string_view text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    std::u16string_view run = text.substr(start, i - start);
    size_t base = out.size();
    out.resize(base + utf8::Utf8Size(run));
    utf8::WriteUtf8(run, out.data() + base);
    if (i < text.size()) out += text[i] == u'\r' ? "\\r" : "\\n";
    start = i + 1;
  }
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

void AppendPadded(std::string& out, int n, int width) {
  char buf[16];
  char* end = buf + sizeof buf;
  char* p = end;
  auto m = static_cast<unsigned>(n < 0 ? 0 : n);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  while (end - p < width && p > buf) *--p = '0';
  out.append(p, static_cast<size_t>(end - p));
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
      if (HoldsToken(arg->text)) {
        AppendLogText(out, MaskTokens(arg->text));
      } else {
        AppendLogText(out, arg->text);
      }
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

std::string CLog::FormatMessage(const char16_t* format, const LogArg* args, size_t count) {
  std::string out;
  FormatInto(out, format, args, count);
  return out;
}

std::string CLog::Entry(int32_t level, const char16_t* label, int32_t line, const char16_t* format,
                        const LogArg* args, size_t count) {
  platform::LocalTime t = platform::Now();
  std::string entry;
  entry.reserve(128);
  AppendPadded(entry, t.year, 4);
  entry += '-';
  AppendPadded(entry, t.month, 2);
  entry += '-';
  AppendPadded(entry, t.day, 2);
  entry += ' ';
  AppendPadded(entry, t.hour, 2);
  entry += ':';
  AppendPadded(entry, t.minute, 2);
  entry += ':';
  AppendPadded(entry, t.second, 2);
  entry += '.';
  AppendPadded(entry, t.millisecond, 3);
  entry += " L";
  AppendDecimal(entry, level);
  entry += " T";
  AppendDecimal(entry, platform::CurrentThreadId());
  entry += ' ';
  if (label != nullptr) AppendLogText(entry, label);
  entry += ':';
  AppendDecimal(entry, line);
  entry += ' ';
  FormatInto(entry, format, args, count);
  entry += '\n';
  return entry;
}

void CLog::Write(int32_t level, const char16_t* label, int32_t line, const char16_t* format,
                 const LogArg* args, size_t count) noexcept {
  try {
    const std::string entry = Entry(level, label, line, format, args, count);
    const LibrarySettings& settings = Settings();

    platform::CriticalSectionLock hold(lock_);
    if (!opened_) opened_ = file_.Open(LibraryFolder() + u"Quenvar.log");
    if (opened_ && !told_) {
      // Said once per process, before its first entry.
      told_ = true;
      if (!settings.ignoredMaxSize.empty()) {
        const LogArg notice[] = {MakeLogArg(settings.ignoredMaxSize),
                                 MakeLogArg(static_cast<int32_t>(settings.logMaxBytes))};
        const std::string text =
            Entry(1, u"Settings", __LINE__,
                  u"Quenvar.ini: MaxSize=%s is not a number of bytes and is ignored; the limit "
                  u"stays %d bytes",
                  notice, 2);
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
