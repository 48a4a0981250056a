// The local insertion behind AddLocalMsg: the center stores the message, the host's callback hears
// of it on the calling thread, the host's buffer gets the ID, and the center gets the notice.
#include "core/local_msg.h"

#include "core/adapter.h"
#include "core/call_frames.h"
#include "frame/frame.h"
#include "frame/trace.h"
#include "messages/json_text.h"
#include "messages/local_notice.h"
#include "messages/notify_json.h"
#include "messages/records.h"
#include "utility/log.h"

namespace qv {

bool CQuenvar::AddLocalMsg(const std::u16string& param, int32_t& id, MsgRecord& record) {
  QV_LOG(u"CQuenvar::AddLocalMsg", u"addLocalMsg=%s", param);
  return CallService(false,
                     [&](IMsgService& s) { return s.AddLocalMsg(param.c_str(), &id, &record); });
}

int32_t AddLocalMessage(CQuenvar* adapter, const std::u16string& params,
                        std::u16string_view account, std::u16string_view taxpayerNo,
                        char* hostBuffer) {
  // A Release the callback asks for waits for the end of the export (core/call_frames.h).
  MsgRecord record;
  InitRecord(record);
  int32_t id = 0;
  if (!adapter->AddLocalMsg(params, id, record)) return QV_CENTER_FAILED;

  if (NewMsgCallBack callback = adapter->sink.newMsgCallBack.load(std::memory_order_acquire)) {
    MsgRecord copy = record;
    std::string json = NewMsgJsonForHost(&copy, 1, false);
    std::string narrowTaxpayer = platform::WideToNarrow(taxpayerNo);
    std::string narrowAccount = platform::WideToNarrow(account);
    TraceCallback(u"NewMsgCallBack", json.c_str());
    HostCall inCallback;
    callback(narrowAccount.c_str(), narrowTaxpayer.c_str(), json.c_str());
  }

  std::u16string idText = u"msgID=";
  json::AppendInt(idText, id);
  QV_LOG(u"AddLocalMsg", u"消息ID=%ld", id);
  CopyResult(idText, hostBuffer, kAddLocalBufferSize);

  if (adapter->center != nullptr) {
    std::u16string notice = BuildLocalNotice(params, idText);
    CallCenter(false, [&] { return adapter->center->AddLocalMsg(notice.c_str()); });
  }
  return QV_OK;
}

}  // namespace qv
