// The callbacks' JSON, written with the field writers of messages/json_text.h.
#include "messages/notify_json.h"

#include "messages/json_text.h"

namespace qv {

using namespace json;

namespace {

// Only a reservation hint: 160 units for keys, punctuation and the ID, plus the text lengths. A
// low estimate costs a reallocation, not correctness.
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
  // The count is tested before records[0] is read, so an empty list never touches the array. One
  // record with ID -1 gives total 0 while its entry still stands in msgList; two records, one of
  // them -1, give total 2 and the normal form.
  const bool marker = allowMarker && count == 1 && records[0].ID == -1;
  OpenObject(json);
  AppendIntField(json, u"total", marker ? 0 : count);
  OpenArrayField(json, u"msgList");
  for (int32_t i = 0; i < count; ++i) {
    const MsgRecord& r = records[i];
    OpenObject(json);
    AppendIntField(json, u"ID", r.ID);
    AppendStringField(json, u"bizCode", r.bizCode);
    AppendStringField(json, u"title", r.title);
    AppendStringField(json, u"publishDate", r.publishDate);
    AppendStringField(json, u"validStartDate", r.validStartDate);
    AppendStringField(json, u"validEndDate", r.validEndDate);
    // The notification carries no appointment: the key is there, always empty.
    if (!marker) AppendStringField(json, u"appointment", std::u16string_view());
    AppendStringField(json, u"origin", r.origin);
    Close(json, u'}');
  }
  Close(json, u']');
  Close(json, u'}');
  return json;
}

std::u16string BuildStateJson(int32_t id, const char16_t* bizCode, int32_t state,
                              int32_t stateType) {
  std::u16string json;
  json.reserve(64);
  OpenArray(json);
  OpenObject(json);
  AppendIntField(json, u"ID", id);
  // A view must not be built from a null pointer, so a null code is written as the empty text and
  // the key stays present.
  AppendStringField(json, u"BizCode",
                    bizCode != nullptr ? std::u16string_view(bizCode) : std::u16string_view());
  AppendIntField(json, u"State", state);
  AppendIntField(json, u"StateType", stateType);
  Close(json, u'}');
  Close(json, u']');
  return json;
}

}  // namespace qv
