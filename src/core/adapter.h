// The one adapter per process: holds the center module, the center and the notification sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "center/center_module.h"
#include "core/singleton.h"
#include "notify/msg_callback.h"
#include "quenvar/center.h"

namespace qv {

class CQuenvar : public Singleton<CQuenvar> {
 public:
  // Library folder, area code, configuration sync, center module and factory; under the
  // process-wide lock (see Singleton::Instance).
  CQuenvar();
  // Calls the module's ReleaseCenter when there is a module; nothing is unloaded.
  ~CQuenvar() override;

  // Remote refresh with the area code added when the parameters hold none (config/).
  void GetRemoteData(const std::u16string& params);
  // Stores a local message in the center (messages/).
  bool AddLocalMsg(const std::u16string& param, int32_t& id, MsgRecord& record);

  // The message service, asked for anew before each service call; null without center.
  IMsgService* Service() const { return center != nullptr ? center->GetMsgService() : nullptr; }

  std::unique_ptr<CenterModule> centerModule;
  IMsgCenter* center = nullptr;
  CMsgCallBack sink;
  std::atomic<bool> sinkRegistered{false};
};

}  // namespace qv

using qv::CQuenvar;
