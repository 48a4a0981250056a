// The trace lines of export calls and host callbacks.
#include "frame/trace.h"

#include <cstring>

#include "utility/log.h"

namespace qv {

std::u16string TraceArgsText(const TraceArgs& args) noexcept {
  try {
    std::u16string out;
    for (const TraceArg* arg : {&args.first, &args.second}) {
      // An unused slot stays kNone and adds nothing, not even a space.
      if (arg->kind == TraceArg::Kind::kNone) continue;
      if (!out.empty()) out += u' ';
      out += arg->key;
      out += u'=';
      if (arg->kind == TraceArg::Kind::kGiven) {
        out += arg->given ? u"set" : u"null";
      } else if (arg->text == nullptr) {
        out += u"(null)";
      } else {
        out += MaskTokens(platform::NarrowToWide(arg->text));
      }
    }
    return out;
  } catch (...) {
    // An exception, such as a failed allocation, costs the line its arguments, not the export its
    // answer: Traced still runs the body.
    return std::u16string();
  }
}

void WriteExportTrace(const char16_t* name, const std::u16string& args, const int32_t* code,
                      std::chrono::steady_clock::duration took) noexcept {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  // Clamped before narrowing to 32 bits: a call longer than 2147483647 us, about 35.8 minutes,
  // shows that maximum instead of a wrapped number.
  const auto shownUs = static_cast<int32_t>(us > INT32_MAX ? INT32_MAX : us);
  if (code != nullptr) {
    QV_LOG(name, u"trace: (%s) -> %d in %d us", args, *code, shownUs);
  } else {
    QV_LOG(name, u"trace: (%s) -> no result in %d us", args, shownUs);
  }
}

void TraceCallback(const char16_t* callback, const char* text) noexcept {
  // Tests the flag itself, unlike WriteExportTrace, which Traced and TracedVoid reach only after
  // their own test.
  if (!TraceOn()) return;
  // Null counts as 0 bytes; the text itself stays out of the line.
  const auto bytes = static_cast<int32_t>(text != nullptr ? std::strlen(text) : 0);
  const auto thread = static_cast<int32_t>(platform::CurrentThreadId());
  QV_LOG(callback, u"trace: callback on thread %d, %d bytes", thread, bytes);
}

}  // namespace qv
