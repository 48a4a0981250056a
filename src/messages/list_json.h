// The list documents of GetMsgList and GetLatestMsgList.
#pragma once

#include <cstdint>
#include <string>

#include "core/adapter.h"

namespace qv {

// Empty text gives empty; otherwise the Base64 of the text.
std::u16string EncodeField(const std::u16string& text);

// Appends one list entry, ending in "},".
void AppendListEntry(std::u16string& out, const MsgRecord& record);

// Writes one page of the center's list: {"msgList":[...],"total":<center's total>}. True when the
// center answered true; `out` is assigned only when at least one record came back. The records
// are released on every path.
bool WriteMsgListJson(CQuenvar* adapter, const std::u16string& param, int32_t pageNo,
                      int32_t pageSize, std::u16string& out);

// Every record the center handed back, with "total" the number of records.
bool WriteLatestMsgListJson(CQuenvar* adapter, const std::u16string& param, std::u16string& out);

}  // namespace qv
