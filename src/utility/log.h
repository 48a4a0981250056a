// The library's log: "Quenvar.log" in the library folder, UTF-8, appended, one entry a line, kept
// below the size limit of the library's settings by rotation to "Quenvar.log.1":
//   2026-12-22 16:30:01.123 L1 T4711 GetUnreadMsgCount:57 <message>
// Formats are wide printf-style with a fixed set of conversions: "%s" takes wide text, "%d" and
// "%ld" a signed 32-bit number, "%%" a percent sign. Arguments are type-checked when compiled;
// a conversion that does not match its argument is written as "<?>". CR and LF in the message are
// written as \r and \n. A log that cannot be opened or written never changes what the caller does.
// Every text argument is taken for host or center text and written through MaskTokens, so no line
// can log a token value by forgetting to mask it; only texts wrapped in OwnText (the library's own,
// such as a path) are written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log_files.h"
#include "platform/platform.h"

namespace qv {

struct LibrarySettings;

struct LogArg {
  enum class Kind { kText, kOwnText, kInt };
  Kind kind;
  std::u16string_view text;
  int32_t number;
};

// A text of the library's own that holds no host text and is logged unmasked.
struct OwnText {
  std::u16string_view text;
};

inline LogArg MakeLogArg(const std::u16string& s) { return {LogArg::Kind::kText, s, 0}; }
inline LogArg MakeLogArg(std::u16string_view s) { return {LogArg::Kind::kText, s, 0}; }
inline LogArg MakeLogArg(const char16_t* s) {
  return {LogArg::Kind::kText, s ? std::u16string_view(s) : std::u16string_view(), 0};
}
inline LogArg MakeLogArg(OwnText s) { return {LogArg::Kind::kOwnText, s.text, 0}; }
inline LogArg MakeLogArg(int32_t n) { return {LogArg::Kind::kInt, {}, n}; }

class CLog {
 public:
  static CLog* Instance() noexcept;

  template <typename... Args>
  void LogEx(int32_t level, const char16_t* label, int32_t line, const char16_t* format,
             const Args&... args) noexcept {
    const LogArg packed[sizeof...(Args) + 1] = {MakeLogArg(args)..., LogArg{}};
    Write(level, label, line, format, packed, sizeof...(Args));
  }

  // Formats the message part of an entry (no timestamp, no line end); for tests and benchmarks.
  static std::string FormatMessage(const char16_t* format, const LogArg* args, size_t count);
  // What the log says about `settings` once per process, before its first entry (the message,
  // under the label "Settings"); empty when there is nothing to say.
  static std::string SettingsNotice(const LibrarySettings& settings);

 private:
  CLog() noexcept = default;
  void Write(int32_t level, const char16_t* label, int32_t line, const char16_t* format,
             const LogArg* args, size_t count) noexcept;
  // The start of an entry line, up to its message; `room` is what the message may take.
  static std::string Head(int32_t level, const char16_t* label, int32_t line, size_t room);
  // One whole entry line, its line end included.
  static std::string Entry(int32_t level, const char16_t* label, int32_t line,
                           const char16_t* format, const LogArg* args, size_t count);

  platform::CriticalSection lock_{platform::LockOrder::kLog};
  platform::LogFile file_;
  bool opened_ = false;
  bool told_ = false;  // what the log says once per process has been said
};

}  // namespace qv

// One entry at level 1 with the caller's line: QV_LOG(u"Label", u"format", args...).
#define QV_LOG(label, ...) ::qv::CLog::Instance()->LogEx(1, label, __LINE__, __VA_ARGS__)
