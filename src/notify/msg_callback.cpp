// The notification sink: the center's notices as narrow JSON or text for the host's callbacks.
#include "notify/msg_callback.h"

#include <string>
#include <utility>

#include "frame/trace.h"
#include "messages/notify_json.h"
#include "platform/platform.h"
#include "utility/log.h"

namespace qv {

namespace {

// Narrow text for the host; a null pointer from the center stays null.
struct HostText {
  explicit HostText(const char16_t* wide) : isNull(wide == nullptr) {
    if (!isNull) text = platform::WideToNarrow(wide);
  }
  explicit HostText(std::string narrow) : text(std::move(narrow)) {}
  const char* get() const { return isNull ? nullptr : text.c_str(); }
  std::string text;
  bool isNull = false;
};

}  // namespace

// Around one call of a host function: the sink's watch hears of it.
class WatchedHostCall {
 public:
  explicit WatchedHostCall(const CMsgCallBack& sink) : watch_(sink.watch_) {
    if (watch_ != nullptr) watch_->Enter(sink);
  }
  ~WatchedHostCall() {
    if (watch_ != nullptr) watch_->Leave();
  }
  WatchedHostCall(const WatchedHostCall&) = delete;
  WatchedHostCall& operator=(const WatchedHostCall&) = delete;

 private:
  HostCallWatch* const watch_;
};

bool QV_CALL CMsgCallBack::OnNewContentArrived(const char16_t* account, const char16_t* taxpayerNo,
                                               const MsgRecordArray* records) {
  if (records == nullptr || records->count < 1 || records->records == nullptr) return true;
  NewMsgCallBack callback = newMsgCallBack.load(std::memory_order_acquire);
  if (callback == nullptr) return false;
  std::string json;
  try {
    json = NewMsgJsonForHost(records->records, records->count, true);
  } catch (...) {
    QV_LOG(u"CMsgCallBack::OnNewContentArrived", u"%s", u"调用异常");
    return false;
  }
  try {
    HostText narrowJson(std::move(json));
    HostText narrowTaxpayer(taxpayerNo);
    HostText narrowAccount(account);
    TraceCallback(u"NewMsgCallBack", narrowJson.get());
    WatchedHostCall inCallback(*this);
    callback(narrowAccount.get(), narrowTaxpayer.get(), narrowJson.get());
  } catch (...) {
    QV_LOG(u"CMsgCallBack::OnNewContentArrived", u"%s", u"调用异常");
  }
  return true;
}

bool QV_CALL CMsgCallBack::OnMsgStateChanged(int32_t id, const char16_t* bizCode, int32_t state,
                                             int32_t stateType) {
  StateCallBack callback = stateCallBack.load(std::memory_order_acquire);
  if (callback == nullptr) return false;
  try {
    HostText narrow(StateJsonForHost(id, bizCode, state, stateType));
    TraceCallback(u"StateCallBack", narrow.get());
    WatchedHostCall inCallback(*this);
    callback(narrow.get());
    return true;
  } catch (...) {
    QV_LOG(u"CMsgCallBack::OnMsgStateChanged", u"%s", u"调用异常");
    return false;
  }
}

void QV_CALL CMsgCallBack::OnAuxNotify(int32_t /*value*/) {}

bool QV_CALL CMsgCallBack::OnStateTextNotify(const char16_t* text) {
  StateCallBack callback = stateCallBack.load(std::memory_order_acquire);
  if (callback == nullptr) return true;
  try {
    HostText narrow(text);
    TraceCallback(u"StateCallBack", narrow.get());
    WatchedHostCall inCallback(*this);
    callback(narrow.get());
    return true;
  } catch (...) {
    QV_LOG(u"CMsgCallBack::OnStateTextNotify", u"%s", u"调用异常");
    return false;
  }
}

}  // namespace qv
