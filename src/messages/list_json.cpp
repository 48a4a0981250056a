#include "messages/list_json.h"

#include "messages/json_text.h"
#include "messages/records.h"
#include "platform/utf8.h"
#include "services/base64.h"

namespace qv {

namespace {

size_t EstimateEntry(const MsgRecord& r) {
  // Fixed pieces, the numbers, the text values as they stand, and the Base64 of the
  // appointment's UTF-8 bytes.
  size_t appointment = r.appointment.empty() ? 0 : (utf8::Utf8Size(r.appointment) + 2) / 3 * 4;
  return 200 + r.title.size() + r.bizCode.size() + r.bizName.size() + r.dataType.size() +
         r.level.size() + r.validStartDate.size() + r.validEndDate.size() + r.publishDate.size() +
         r.origin.size() + appointment;
}

// Writes the entries [first, first + n) between the fixed head and tail of a list document.
// Stops, leaving `out` as it was, once the document passes `unitLimit` units.
void WriteDocument(std::u16string& out, const MsgRecordArray& list, int64_t first, int64_t n,
                   int32_t total, size_t unitLimit, bool* tooLarge) {
  size_t estimate = 64;
  for (int64_t i = first; i < first + n && estimate <= unitLimit; ++i) {
    estimate += EstimateEntry(list.records[i]);
  }
  std::u16string doc;
  doc.reserve(estimate < unitLimit ? estimate : unitLimit);
  doc.append(u"{\"msgList\":[");
  for (int64_t i = first; i < first + n; ++i) {
    AppendListEntry(doc, list.records[i]);
    if (doc.size() > unitLimit) {
      if (tooLarge != nullptr) *tooLarge = true;
      return;
    }
  }
  if (n > 0) doc.pop_back();  // the comma after the last entry
  doc.append(u"],\"total\":");
  json::AppendInt(doc, total);
  doc.push_back(u'}');
  out = std::move(doc);
}

}  // namespace

std::u16string EncodeField(const std::u16string& text) {
  if (text.empty()) return std::u16string();
  return EncodeBase64(json::UpToZero(text));
}

void AppendListEntry(std::u16string& out, const MsgRecord& r) {
  out.append(u"{\"ID\":");
  json::AppendInt(out, r.ID);
  json::AppendPieceAndText(out, u",\"title\":\"", r.title);
  out.append(u"\",\"isRead\":");
  json::AppendInt(out, r.isRead);
  out.append(u",\"isHandle\":");
  json::AppendInt(out, r.isHandle);
  json::AppendPieceAndText(out, u",\"bizCode\":\"", r.bizCode);
  json::AppendPieceAndText(out, u"\",\"bizName\":\"", r.bizName);
  json::AppendPieceAndText(out, u"\",\"dataType\":\"", r.dataType);
  json::AppendPieceAndText(out, u"\",\"level\":\"", r.level);
  json::AppendPieceAndText(out, u"\",\"validStartDate\":\"", r.validStartDate);
  json::AppendPieceAndText(out, u"\",\"validEndDate\":\"", r.validEndDate);
  json::AppendPieceAndText(out, u"\",\"publishDate\":\"", r.publishDate);
  out.append(u"\",\"appointment\":\"");
  if (!r.appointment.empty()) AppendBase64(out, json::UpToZero(r.appointment));
  out.append(u"\",\"origin\":");
  json::AppendOrigin(out, r.origin);
  out.append(u"},");
}

bool WriteMsgListJson(CQuenvar* adapter, const std::u16string& param, int32_t pageNo,
                      int32_t pageSize, std::u16string& out, size_t unitLimit, bool* tooLarge) {
  IMsgService* service = adapter->Service();
  if (service == nullptr) return false;
  int32_t total = 0;
  RecordArrayGuard list;
  if (!CallCenter(false, [&] { return service->GetMsgList(param.c_str(), &total, list.get(), 0); }))
    return false;
  const MsgRecordArray& records = *list;
  if (records.count < 1 || records.records == nullptr) return true;
  // A start beyond 32 bits lies past the end of any list.
  int64_t start = (static_cast<int64_t>(pageNo) - 1) * pageSize;
  int64_t first = start < 0 ? 0 : start;
  int64_t n = 0;
  if (start <= INT32_MAX && first < records.count) {
    n = records.count - first < pageSize ? records.count - first : pageSize;
  }
  WriteDocument(out, records, first, n, total, unitLimit, tooLarge);
  return true;
}

bool WriteLatestMsgListJson(CQuenvar* adapter, const std::u16string& param, std::u16string& out,
                            size_t unitLimit, bool* tooLarge) {
  IMsgService* service = adapter->Service();
  if (service == nullptr) return false;
  RecordArrayGuard list;
  if (!CallCenter(false, [&] { return service->GetLatestMsgList(param.c_str(), list.get(), 0); }))
    return false;
  const MsgRecordArray& records = *list;
  if (records.count < 1 || records.records == nullptr) return true;
  WriteDocument(out, records, 0, records.count, records.count, unitLimit, tooLarge);
  return true;
}

}  // namespace qv
