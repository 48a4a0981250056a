// The opt-in call trace (Quenvar.ini, [Log] Trace=1): one log line per export call with its
// masked parameters, its result and its duration, and one per host callback with its thread and
// the size of its text. Off, it costs one test of a flag read once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/frame.h"
#include "utility/settings.h"

namespace qv {

// One argument of an export as the trace shows it.
struct TraceArg {
  enum class Kind { kNone, kText, kGiven };
  Kind kind = Kind::kNone;
  const char16_t* key = nullptr;
  const char* text = nullptr;  // kText: narrow host text, may be null
  bool given = false;          // kGiven: whether a pointer (callback, count) was passed
};
inline TraceArg TraceText(const char16_t* key, const char* text) {
  return {TraceArg::Kind::kText, key, text, false};
}
inline TraceArg TraceGiven(const char16_t* key, bool given) {
  return {TraceArg::Kind::kGiven, key, nullptr, given};
}
struct TraceArgs {
  TraceArgs() = default;
  TraceArgs(TraceArg a) : first(a) {}  // NOLINT: a single argument reads best without a cast
  TraceArgs(TraceArg a, TraceArg b) : first(a), second(b) {}
  TraceArg first;
  TraceArg second;
};

// False also when the settings cannot be read (memory): tracing never changes an answer.
inline bool TraceOn() noexcept {
  try {
    return Settings().trace;
  } catch (...) {
    return false;
  }
}

// "key=<masked text> key=set"; empty when it cannot be built.
std::u16string TraceArgsText(const TraceArgs& args) noexcept;
// Writes the line of one export call; `code` null for an export without result.
void WriteExportTrace(const char16_t* name, const std::u16string& args, const int32_t* code,
                      std::chrono::steady_clock::duration took) noexcept;
// Writes the line of one host callback, before it is called. `text` is the narrow text handed
// over (the JSON or the state text).
void TraceCallback(const char16_t* callback, const char* text) noexcept;

// The export boundary with the trace: Guarded / GuardedVoid, plus the line when tracing is on.
// The arguments are read before the body runs (AddLocalMsg rewrites its buffer).
template <typename F>
int32_t Traced(const char16_t* name, const TraceArgs& args, F&& body) noexcept {
  if (!TraceOn()) [[likely]] {
    return Guarded(body);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::u16string shown = TraceArgsText(args);
  const int32_t code = Guarded(body);
  WriteExportTrace(name, shown, &code, std::chrono::steady_clock::now() - start);
  return code;
}

template <typename F>
void TracedVoid(const char16_t* name, const TraceArgs& args, F&& body) noexcept {
  if (!TraceOn()) [[likely]] {
    GuardedVoid(body);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::u16string shown = TraceArgsText(args);
  GuardedVoid(body);
  WriteExportTrace(name, shown, nullptr, std::chrono::steady_clock::now() - start);
}

}  // namespace qv
