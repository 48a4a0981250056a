// The seventeen exports of a library loaded at run time, resolved by name, for the hosts that
// drive the real module: qvhost, the tests and the benchmarks.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "quenvar/quenvar.h"

namespace qv {

// One member per export, named as the export, in ordinal order.
struct QuenvarApi {
#define QV_API_MEMBER(ordinal, name, ret, params, bytes) PFN_##name name = nullptr;
  QUENVAR_EXPORTS(QV_API_MEMBER)
#undef QV_API_MEMBER
};

// Fills `api` from `module`; returns the names of the exports it lacks (empty: all there).
std::vector<std::string> ResolveQuenvarApi(platform::ModuleHandle module, QuenvarApi& api);

}  // namespace qv
