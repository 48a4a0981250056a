// Resolves the exports of a library loaded at run time into a QuenvarApi.
#include "quenvar_api.h"

namespace qv {

namespace {

template <typename Fn>
void Resolve(platform::ModuleHandle module, const char* name, Fn& out,
             std::vector<std::string>& missing) {
  void* symbol = platform::FindSymbol(module, name);
  out = reinterpret_cast<Fn>(symbol);
  if (symbol == nullptr) missing.emplace_back(name);
}

}  // namespace

std::vector<std::string> ResolveQuenvarApi(platform::ModuleHandle module, QuenvarApi& api) {
  std::vector<std::string> missing;
#define QV_RESOLVE(ordinal, name, ret, params, bytes) Resolve(module, #name, api.name, missing);
  QUENVAR_EXPORTS(QV_RESOLVE)
#undef QV_RESOLVE
  return missing;
}

}  // namespace qv
