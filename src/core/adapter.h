// The one adapter per process: holds the center module, the center and the notification sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "center/center_module.h"
#include "core/call_frames.h"
#include "core/singleton.h"
#include "messages/records.h"
#include "notify/msg_callback.h"
#include "quenvar/center.h"

namespace qv {

class CQuenvar : public Singleton<CQuenvar> {
 public:
  // Library folder, area code, configuration sync, center module and factory; under the
  // process-wide lock (see Singleton::Instance).
  CQuenvar();
  // Makes no call into the center: Teardown() did that.
  ~CQuenvar();

  // The adapter without a center that answers the calls made inside a host function of an adapter
  // being released (core/call_frames.h). Never destroyed.
  static CQuenvar& WithoutCenter();

  // Release's notice to the center: the module's ReleaseCenter when there is a module; nothing is
  // unloaded. False when it threw.
  bool Teardown();
  static void WaitUntilUnused(const CQuenvar* adapter) noexcept { qv::WaitUntilUnused(adapter); }
  // An adapter whose teardown failed: the center may still call its sink, so it stays allocated
  // (with no host callback left) for the life of the process.
  static void Keep(CQuenvar* adapter);

  // Remote refresh with the area code added when the parameters hold none.
  void GetRemoteData(const std::u16string& params);
  // Stores a local message in the center (core/local_msg.cpp).
  bool AddLocalMsg(const std::u16string& param, int32_t& id, MsgRecord& record);

  // The center's list for `param` into `list`, the center's total into `*total`. False when there
  // is no service or the center answered false (the records are released with `list` either way).
  bool FetchMsgList(const std::u16string& param, RecordArrayGuard& list, int32_t* total);
  bool FetchLatestMsgList(const std::u16string& param, RecordArrayGuard& list);

  // The center calls behind the exports (core/center_calls.cpp). A bool is false when there is no
  // center or service or the center refused; an int32_t is the center's own code, or
  // QV_CENTER_FAILED.
  void RegisterNewMsgCallBack(NewMsgCallBack callback);
  void RegisterStateCallBack(StateCallBack callback);
  void RemoveMsgNotify();
  // The center's refresh, then the remote refresh.
  void TriggerGetData(const std::u16string& params);
  bool GetUnreadMsgCount(const std::u16string& params, int32_t* count);
  bool OpenReader(const std::u16string& params);
  // `request` holds the center's answer afterwards.
  bool GetADPicture(std::u16string& request);
  int32_t SendShortMsg(const std::u16string& params);
  void SetNetProxy(const std::u16string& params);
  bool SetContentRemind(const std::u16string& params);
  bool DeleteContentMsg(const std::u16string& params);
  bool DeleteAllMsg(const std::u16string& params);
  // The center's state change; on success the host's state callback hears the parameters.
  int32_t ModifyMsgState(const std::u16string& account, const std::u16string& params);

  // The message service, asked for anew before each service call; null without center.
  // A GetMsgService that throws gives no service.
  IMsgService* Service() const {
    if (center == nullptr) return nullptr;
    return CallCenter<IMsgService*>(nullptr, [this] { return center->GetMsgService(); });
  }
  // One call of the message service, `call(service)`: `failed` without a service or when the
  // call throws.
  template <typename R, typename F>
  R CallService(R failed, F&& call) const {
    IMsgService* service = Service();
    if (service == nullptr) return failed;
    return CallCenter<R>(failed, [&] { return call(*service); });
  }

  std::unique_ptr<CenterModule> centerModule;
  IMsgCenter* center = nullptr;
  CMsgCallBack sink{&SinkHostCalls()};
  std::atomic<bool> sinkRegistered{false};

 private:
  struct NoCenter {};
  explicit CQuenvar(NoCenter) {}

  CQuenvar* nextKept_ = nullptr;
  static inline std::atomic<CQuenvar*> kept_{nullptr};
};

}  // namespace qv
