/*
 * Inserts one message through the message service and, when that succeeds, reports it in a fixed
 * order: the host's new-message callback, the "msgID=<id>" text in the host's buffer, then a
 * notice to the center. A failed insertion ends with 2 before any of these steps.
 */
#include "messages/local_msg.h"

#include "core/adapter.h"
#include "core/frame.h"
#include "core/trace.h"
#include "messages/json_text.h"
#include "messages/records.h"
#include "notify/msg_callback.h"
#include "services/log.h"

namespace qv {

bool CQuenvar::AddLocalMsg(const std::u16string& param, int32_t& id, MsgRecord& record) {
  CLog::Instance()->LogEx(1, u"CQuenvar::AddLocalMsg", __LINE__, u"addLocalMsg=%s", param);
  IMsgService* service = Service();
  if (service == nullptr) return false;
  return CallCenter(false, [&] { return service->AddLocalMsg(param.c_str(), &id, &record); });
}

std::u16string BuildLocalNotice(const std::u16string& params, const std::u16string& idText) {
  std::u16string notice;
  notice.reserve(params.size() + idText.size() + 2);
  notice.append(json::UpToZero(params));
  notice.push_back(u';');
  notice.append(idText);
  notice.push_back(u';');
  static constexpr std::u16string_view kFrom = u"bizType";
  static constexpr std::u16string_view kTo = u"bizCode";
  // Both names have seven units, so a replacement moves nothing and the reserved size still holds;
  // the search resumes just past it.
  for (size_t at = notice.find(kFrom); at != std::u16string::npos;
       at = notice.find(kFrom, at + kTo.size())) {
    notice.replace(at, kFrom.size(), kTo);
  }
  return notice;
}

int32_t AddLocalMessage(const std::u16string& params, std::u16string_view account,
                        std::u16string_view taxpayerNo, char* hostBuffer) {
  MsgRecord record;
  InitRecord(record);
  int32_t id = 0;
  CQuenvar* adapter = CQuenvar::Instance();
  if (!adapter->AddLocalMsg(params, id, record)) return 2;

  // Loaded once, so the null test and the call use the same pointer even when registration changes
  // it in between.
  if (NewMsgCallBack callback = adapter->sink.newMsgCallBack.load(std::memory_order_acquire)) {
    MsgRecord copy = record;
    // With the marker form off, a record whose ID is -1 is still written with total 1.
    std::string json = platform::JsonToNarrow(BuildNewMsgJson(&copy, 1, false));
    std::string narrowTaxpayer = platform::WideToNarrow(taxpayerNo);
    std::string narrowAccount = platform::WideToNarrow(account);
    TraceCallback(u"NewMsgCallBack", json.c_str());
    callback(narrowAccount.c_str(), narrowTaxpayer.c_str(), json.c_str());
  }

  std::u16string idText = u"msgID=";
  json::AppendInt(idText, id);
  CLog::Instance()->LogEx(1, u"AddLocalMsg", __LINE__, u"消息ID=%ld", id);
  CopyResult(idText, hostBuffer, kAddLocalBufferSize);

  // The center's answer is dropped: the record is already inserted, so the result stays 0.
  if (adapter->center != nullptr) {
    std::u16string notice = BuildLocalNotice(params, idText);
    CallCenter(false, [&] { return adapter->center->AddLocalMsg(notice.c_str()); });
  }
  return 0;
}

}  // namespace qv
