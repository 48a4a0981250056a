// The seventeen exports of a library loaded at run time, resolved by name: what every host tool of
// ours (qvhost, the tests, the benchmarks) needs to drive the real module.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "quenvar/quenvar.h"

namespace qv {

struct QuenvarApi {
  PFN_GetLatestMsgList GetLatestMsgList = nullptr;
  PFN_GetMsgList GetMsgList = nullptr;
  PFN_RegisterNewMsgCallBack RegisterNewMsgCallBack = nullptr;
  PFN_GetUnreadMsgCount GetUnreadMsgCount = nullptr;
  PFN_OpenReader OpenReader = nullptr;
  PFN_DeleteContentMsg DeleteContentMsg = nullptr;
  PFN_DeleteAllMsg DeleteAllMsg = nullptr;
  PFN_Release Release = nullptr;
  PFN_GetADPicture GetADPicture = nullptr;
  PFN_SendShortMsg SendShortMsg = nullptr;
  PFN_RemoveMsgCallBack RemoveMsgCallBack = nullptr;
  PFN_TriggerGetData TriggerGetData = nullptr;
  PFN_SetNetProxy SetNetProxy = nullptr;
  PFN_SetContentRemind SetContentRemind = nullptr;
  PFN_RegisterStateCallBack RegisterStateCallBack = nullptr;
  PFN_AddLocalMsg AddLocalMsg = nullptr;
  PFN_ModifyMsgState ModifyMsgState = nullptr;
};

// Fills `api` from `module`; returns the names of the exports it lacks (empty: all there).
std::vector<std::string> ResolveQuenvarApi(platform::ModuleHandle module, QuenvarApi& api);

}  // namespace qv
