// Every export's boundary: the call trace and the exception guard (frame/trace.h) around the
// thread's frame of the call (core/call_frames.h), through which the body reaches the adapter.
#pragma once

#include <cstdint>

#include "core/adapter.h"
#include "core/call_frames.h"
#include "frame/trace.h"

namespace qv {

template <typename F>
int32_t Exported(const char16_t* name, const TraceArgs& args, F&& body) noexcept {
  return Traced(name, args, [&]() -> int32_t {
    ExportFrame frame(name);
    return body(frame);
  });
}

template <typename F>
void ExportedVoid(const char16_t* name, const TraceArgs& args, F&& body) noexcept {
  TracedVoid(name, args, [&] {
    ExportFrame frame(name);
    body(frame);
  });
}

}  // namespace qv
