// The JSON of the host's callbacks: the new-message document (also written for a local insertion)
// and the state-change document.
#pragma once

#include <cstdint>
#include <string>

#include "quenvar/center.h"

namespace qv {

// The new-message JSON: {"total":N,"msgList":[{...},...]}. With `allowMarker`, a list of exactly
// one record whose ID is -1 takes the marker form (total 0, no "appointment" key).
std::u16string BuildNewMsgJson(const MsgRecord* records, int32_t count, bool allowMarker);

// [{"ID":..,"BizCode":"..","State":..,"StateType":..}]
std::u16string BuildStateJson(int32_t id, const char16_t* bizCode, int32_t state,
                              int32_t stateType);

// The same documents as the host receives them: in the thread's code page, a character it cannot
// hold written as \uXXXX (platform::JsonToNarrow's bytes), in one pass where a table or UTF-8
// serves the code page.
std::string NewMsgJsonForHost(const MsgRecord* records, int32_t count, bool allowMarker);
std::string StateJsonForHost(int32_t id, const char16_t* bizCode, int32_t state, int32_t stateType);

}  // namespace qv
