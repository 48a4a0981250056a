/*
 * Fetches message records from the center and turns them into UTF-16 JSON. Each writer has a fetch
 * function fill its RecordArrayGuard, then renders one page of the records. The page only points
 * into them, so the guard must outlive the rendering.
 */
#include "messages/list_json.h"

#include "messages/json_text.h"
#include "services/base64.h"

namespace qv {

std::u16string EncodeField(const std::u16string& text) {
  if (text.empty()) return std::u16string();
  return EncodeBase64(json::UpToZero(text));
}

bool FetchMsgList(IMsgService* service, const std::u16string& param, RecordArrayGuard& list,
                  int32_t* total) {
  if (service == nullptr) return false;
  *total = 0;
  return CallCenter(false,
                    [&] { return service->GetMsgList(param.c_str(), total, list.get(), 0); });
}

bool FetchLatestMsgList(IMsgService* service, const std::u16string& param, RecordArrayGuard& list) {
  if (service == nullptr) return false;
  return CallCenter(false, [&] { return service->GetLatestMsgList(param.c_str(), list.get(), 0); });
}

// Page 3 of size 20 over 50 records starts at record 40 and holds the last 10; `total` is passed
// through unchanged.
listdoc::ListPage MsgListPage(const MsgRecordArray& list, int32_t pageNo, int32_t pageSize,
                              int32_t total) {
  return listdoc::PageOf(list.records, list.count, pageNo, pageSize, total);
}

listdoc::ListPage LatestListPage(const MsgRecordArray& list) {
  // One page as large as the list, so every record is on it.
  return listdoc::PageOf(list.records, list.count, 1, list.count < 1 ? 1 : list.count, list.count);
}

bool WriteMsgListJson(CQuenvar* adapter, const std::u16string& param, int32_t pageNo,
                      int32_t pageSize, std::u16string& out) {
  int32_t total = 0;
  RecordArrayGuard list;
  if (!FetchMsgList(adapter->Service(), param, list, &total)) return false;
  // An empty list is a success that leaves `out` alone; a page past the end of a filled list still
  // writes a document, without entries.
  if ((*list).count < 1 || (*list).records == nullptr) return true;
  listdoc::RenderUtf16(MsgListPage(*list, pageNo, pageSize, total), out);
  return true;
}

bool WriteLatestMsgListJson(CQuenvar* adapter, const std::u16string& param, std::u16string& out) {
  RecordArrayGuard list;
  if (!FetchLatestMsgList(adapter->Service(), param, list)) return false;
  if ((*list).count < 1 || (*list).records == nullptr) return true;
  // The default unit limit is SIZE_MAX, so the result cannot be false and is not tested.
  listdoc::RenderUtf16(LatestListPage(*list), out);
  return true;
}

}  // namespace qv
