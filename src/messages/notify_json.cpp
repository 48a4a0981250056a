// The callbacks' JSON, written with the pieces of messages/json_text.h: into the thread's code
// page in one pass, or as UTF-16 for a code page only a conversion serves.
#include "messages/notify_json.h"

#include "messages/json_text.h"

namespace qv {

namespace {

using json::Put;
using json::PutInt;
using json::PutString;

size_t NewMsgBound(const MsgRecord* records, int32_t count) {
  size_t bound = 64;
  for (int32_t i = 0; i < count; ++i) {
    const MsgRecord& r = records[i];
    bound +=
        192 + json::kUnitRoom * (r.bizCode.size() + r.title.size() + r.publishDate.size() +
                                 r.validStartDate.size() + r.validEndDate.size() + r.origin.size());
  }
  return bound;
}

template <typename To>
typename To::Char* PutNewMsg(typename To::Char* w, const MsgRecord* records, int32_t count,
                             bool allowMarker, To to) {
  const bool marker = allowMarker && count == 1 && records[0].ID == -1;
  w = Put(w, "{\"total\":");
  w = PutInt(w, marker ? 0 : count);
  w = Put(w, ",\"msgList\":[");
  for (int32_t i = 0; i < count; ++i) {
    const MsgRecord& r = records[i];
    if (i > 0) *w++ = ',';
    w = Put(w, "{\"ID\":");
    w = PutInt(w, r.ID);
    w = Put(w, ",\"bizCode\":");
    w = PutString(w, r.bizCode, to);
    w = Put(w, ",\"title\":");
    w = PutString(w, r.title, to);
    w = Put(w, ",\"publishDate\":");
    w = PutString(w, r.publishDate, to);
    w = Put(w, ",\"validStartDate\":");
    w = PutString(w, r.validStartDate, to);
    w = Put(w, ",\"validEndDate\":");
    w = PutString(w, r.validEndDate, to);
    // The notification carries no appointment: the key is there, always empty.
    if (!marker) w = Put(w, ",\"appointment\":\"\"");
    w = Put(w, ",\"origin\":");
    w = PutString(w, r.origin, to);
    *w++ = '}';
  }
  return Put(w, "]}");
}

template <typename To>
typename To::Char* PutState(typename To::Char* w, int32_t id, std::u16string_view bizCode,
                            int32_t state, int32_t stateType, To to) {
  w = Put(w, "[{\"ID\":");
  w = PutInt(w, id);
  w = Put(w, ",\"BizCode\":");
  w = PutString(w, bizCode, to);
  w = Put(w, ",\"State\":");
  w = PutInt(w, state);
  w = Put(w, ",\"StateType\":");
  w = PutInt(w, stateType);
  return Put(w, "}]");
}

size_t StateBound(std::u16string_view bizCode) { return 128 + json::kUnitRoom * bizCode.size(); }

std::u16string_view OrEmpty(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

// A document of at most `bound` units written by put(data) into a string of its own.
template <typename Ch, typename Put>
std::basic_string<Ch> Written(size_t bound, Put&& put) {
  std::basic_string<Ch> out(bound, Ch());
  out.resize(static_cast<size_t>(put(out.data()) - out.data()));
  return out;
}

}  // namespace

std::u16string BuildNewMsgJson(const MsgRecord* records, int32_t count, bool allowMarker) {
  return Written<char16_t>(NewMsgBound(records, count), [&](char16_t* w) {
    return PutNewMsg(w, records, count, allowMarker, json::ToWide{});
  });
}

std::u16string BuildStateJson(int32_t id, const char16_t* bizCode, int32_t state,
                              int32_t stateType) {
  return Written<char16_t>(StateBound(OrEmpty(bizCode)), [&](char16_t* w) {
    return PutState(w, id, OrEmpty(bizCode), state, stateType, json::ToWide{});
  });
}

std::string NewMsgJsonForHost(const MsgRecord* records, int32_t count, bool allowMarker) {
  std::string out;
  if (json::WithThreadTarget([&](auto to) {
        out = Written<char>(NewMsgBound(records, count),
                            [&](char* w) { return PutNewMsg(w, records, count, allowMarker, to); });
      })) {
    return out;
  }
  return platform::JsonToNarrow(BuildNewMsgJson(records, count, allowMarker));
}

std::string StateJsonForHost(int32_t id, const char16_t* bizCode, int32_t state,
                             int32_t stateType) {
  std::string out;
  if (json::WithThreadTarget([&](auto to) {
        out = Written<char>(StateBound(OrEmpty(bizCode)), [&](char* w) {
          return PutState(w, id, OrEmpty(bizCode), state, stateType, to);
        });
      })) {
    return out;
  }
  return platform::JsonToNarrow(BuildStateJson(id, bizCode, state, stateType));
}

}  // namespace qv
