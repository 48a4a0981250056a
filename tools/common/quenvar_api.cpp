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
#define QV_RESOLVE(name) Resolve(module, #name, api.name, missing);
  QV_RESOLVE(GetLatestMsgList)
  QV_RESOLVE(GetMsgList)
  QV_RESOLVE(RegisterNewMsgCallBack)
  QV_RESOLVE(GetUnreadMsgCount)
  QV_RESOLVE(OpenReader)
  QV_RESOLVE(DeleteContentMsg)
  QV_RESOLVE(DeleteAllMsg)
  QV_RESOLVE(Release)
  QV_RESOLVE(GetADPicture)
  QV_RESOLVE(SendShortMsg)
  QV_RESOLVE(RemoveMsgCallBack)
  QV_RESOLVE(TriggerGetData)
  QV_RESOLVE(SetNetProxy)
  QV_RESOLVE(SetContentRemind)
  QV_RESOLVE(RegisterStateCallBack)
  QV_RESOLVE(AddLocalMsg)
  QV_RESOLVE(ModifyMsgState)
#undef QV_RESOLVE
  return missing;
}

}  // namespace qv
