// The adapter's calls into the center behind the exports. Each is guarded (CallCenter): a center
// that throws answers as one that refused. Without a center or a service, nothing is called.
#include "core/adapter.h"
#include "utility/log.h"

namespace qv {

void CQuenvar::RegisterNewMsgCallBack(NewMsgCallBack callback) {
  sink.newMsgCallBack.store(callback, std::memory_order_release);
  // Registered once per adapter, even after RemoveMsgCallBack.
  if (!sinkRegistered.exchange(true) && center != nullptr) {
    CallCenter(false, [&] { return center->RegisterMsgNotify(&sink); });
  }
}

void CQuenvar::RegisterStateCallBack(StateCallBack callback) {
  sink.stateCallBack.store(callback, std::memory_order_release);
  if (center != nullptr) {
    CallCenter(false, [&] { return center->RegisterStateNotify(&sink); });
  }
}

void CQuenvar::RemoveMsgNotify() {
  if (center != nullptr) {
    CallCenter(false, [&] { return center->RemoveMsgNotify(&sink); });
  }
}

void CQuenvar::TriggerGetData(const std::u16string& params) {
  if (center != nullptr) {
    CallCenter(false, [&] { return center->TriggerGetData(params.c_str(), 0); });
  }
  GetRemoteData(params);
}

bool CQuenvar::GetUnreadMsgCount(const std::u16string& params, int32_t* count) {
  // Its result is not used, but a call that threw gave no count.
  return CallService(false, [&](IMsgService& s) {
    s.GetUnreadMsgCount(params.c_str(), count, 0);
    return true;
  });
}

bool CQuenvar::OpenReader(const std::u16string& params) {
  if (center == nullptr) return false;
  return CallCenter(false, [&] { return center->OpenReader(params.c_str(), 0, u""); });
}

bool CQuenvar::GetADPicture(std::u16string& request) {
  return CallService(false, [&](IMsgService& s) { return s.GetADPicture(request, 0); });
}

int32_t CQuenvar::SendShortMsg(const std::u16string& params) {
  // The service's own result; one that threw has none, and answers as a refusal.
  return CallService<int32_t>(QV_CENTER_FAILED,
                              [&](IMsgService& s) { return s.SendShortMsg(params.c_str(), 0); });
}

void CQuenvar::SetNetProxy(const std::u16string& params) {
  CallService(false, [&](IMsgService& s) { return s.SetNetProxy(params.c_str(), 0); });
}

bool CQuenvar::SetContentRemind(const std::u16string& params) {
  return CallService(false, [&](IMsgService& s) { return s.SetContentRemind(params.c_str(), 0); });
}

bool CQuenvar::DeleteContentMsg(const std::u16string& params) {
  return CallService(false, [&](IMsgService& s) { return s.DeleteContentMsg(params.c_str(), 0); });
}

bool CQuenvar::DeleteAllMsg(const std::u16string& params) {
  return CallService(false, [&](IMsgService& s) { return s.DeleteAllMsg(params.c_str(), 0); });
}

int32_t CQuenvar::ModifyMsgState(const std::u16string& account, const std::u16string& params) {
  // A Release the state callback asks for waits for the end of the export (core/call_frames.h).
  // Without a service nothing is logged, so not through CallService.
  IMsgService* service = Service();
  if (service == nullptr) return QV_CENTER_FAILED;
  // The service's own result; one that threw has none, and answers as a refusal.
  const int32_t result = CallCenter<int32_t>(QV_CENTER_FAILED, [&] {
    return service->ModifyMsgState(account.c_str(), u"", params.c_str());
  });
  if (result == QV_OK) {
    QV_LOG(u"ModifyMsgState", u"%s", u"通知状态变化事件");
    sink.OnStateTextNotify(params.c_str());
  } else {
    QV_LOG(u"ModifyMsgState", u"%s", u"修改状态失败");
  }
  return result;
}

}  // namespace qv
