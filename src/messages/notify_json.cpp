#include "messages/notify_json.h"

#include "messages/json_text.h"

namespace qv {

namespace {

size_t EstimateEntry(const MsgRecord& r) {
  return 160 + r.bizCode.size() + r.title.size() + r.publishDate.size() + r.validStartDate.size() +
         r.validEndDate.size() + r.origin.size();
}

}  // namespace

std::u16string BuildNewMsgJson(const MsgRecord* records, int32_t count, bool allowMarker) {
  std::u16string json;
  size_t estimate = 32;
  for (int32_t i = 0; i < count; ++i) estimate += EstimateEntry(records[i]);
  json.reserve(estimate);
  bool marker = allowMarker && count == 1 && records[0].ID == -1;
  json.append(u"{\"total\":");
  json::AppendInt(json, marker ? 0 : count);
  json.append(u",\"msgList\":[");
  for (int32_t i = 0; i < count; ++i) {
    const MsgRecord& r = records[i];
    if (i > 0) json.push_back(u',');
    json.append(u"{\"ID\":");
    json::AppendInt(json, r.ID);
    json::AppendPieceAndText(json, u",\"bizCode\":\"", r.bizCode);
    json::AppendPieceAndText(json, u"\",\"title\":\"", r.title);
    json::AppendPieceAndText(json, u"\",\"publishDate\":\"", r.publishDate);
    json::AppendPieceAndText(json, u"\",\"validStartDate\":\"", r.validStartDate);
    json::AppendPieceAndText(json, u"\",\"validEndDate\":\"", r.validEndDate);
    if (!marker) json.append(u"\",\"appointment\":\"");
    json::AppendPieceAndText(json, u"\",\"origin\":\"", r.origin);
    json.append(u"\"}");
  }
  json.append(u"]}");
  return json;
}

std::u16string BuildStateJson(int32_t id, const char16_t* bizCode, int32_t state,
                              int32_t stateType) {
  std::u16string json;
  json.reserve(64);
  json.append(u"[{\"ID\":");
  json::AppendInt(json, id);
  json.append(u",\"BizCode\":\"");
  if (bizCode != nullptr) json::AppendEscaped(json, std::u16string_view(bizCode));
  json.append(u"\",\"State\":");
  json::AppendInt(json, state);
  json.append(u",\"StateType\":");
  json::AppendInt(json, stateType);
  json.append(u"}]");
  return json;
}

}  // namespace qv
