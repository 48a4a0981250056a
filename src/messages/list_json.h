// The list documents of GetMsgList and GetLatestMsgList.
#pragma once

#include <cstddef>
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
// are released on every path. A document that passes `unitLimit` UTF-16 units is not finished:
// `out` stays as it was and `*tooLarge` is set (the exports pass a limit beyond which the narrow
// text cannot fit the host's buffer, so such a call stays cheap).
bool WriteMsgListJson(CQuenvar* adapter, const std::u16string& param, int32_t pageNo,
                      int32_t pageSize, std::u16string& out, size_t unitLimit = SIZE_MAX,
                      bool* tooLarge = nullptr);

// Every record the center handed back, with "total" the number of records.
bool WriteLatestMsgListJson(CQuenvar* adapter, const std::u16string& param, std::u16string& out,
                            size_t unitLimit = SIZE_MAX, bool* tooLarge = nullptr);

// The most UTF-16 units whose narrow text can still fit a result buffer of `bytes` bytes with its
// zero: no code page needs less than one byte for two units.
constexpr size_t UnitsThatMayFit(size_t bytes) { return 2 * (bytes - 1); }

}  // namespace qv
