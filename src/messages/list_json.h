// The list writers of GetMsgList and GetLatestMsgList: the center's list call, and the document
// of its records (messages/list_render.h writes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/adapter.h"
#include "messages/list_render.h"
#include "messages/records.h"

namespace qv {

// Empty text gives empty; otherwise the Base64 of the text.
std::u16string EncodeField(const std::u16string& text);

// The center's list for `param` into `list`, the center's total into `*total`. False when there is
// no service or the center answered false (the records are released with `list` either way).
bool FetchMsgList(IMsgService* service, const std::u16string& param, RecordArrayGuard& list,
                  int32_t* total);
bool FetchLatestMsgList(IMsgService* service, const std::u16string& param, RecordArrayGuard& list);

// The page of GetMsgList, and GetLatestMsgList's whole list with the number of records as total.
listdoc::ListPage MsgListPage(const MsgRecordArray& list, int32_t pageNo, int32_t pageSize,
                              int32_t total);
listdoc::ListPage LatestListPage(const MsgRecordArray& list);

// The documents as UTF-16: {"msgList":[...],"total":<center's total>}. True when the center
// answered true; `out` is assigned only when at least one record came back. The records are
// released on every path.
bool WriteMsgListJson(CQuenvar* adapter, const std::u16string& param, int32_t pageNo,
                      int32_t pageSize, std::u16string& out);
// Every record the center handed back, with "total" the number of records.
bool WriteLatestMsgListJson(CQuenvar* adapter, const std::u16string& param, std::u16string& out);

}  // namespace qv
