// The list documents of GetMsgList and GetLatestMsgList, written in one pass from the records
// straight into the thread's code page (UTF-8, or a code page of one and two bytes through its
// table); only a code page that no table describes gets one UTF-16 document that a single
// conversion narrows. Takes records only, no adapter and no center.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messages/json_text.h"
#include "quenvar/center.h"

namespace qv::listdoc {

// The entries [records, records + count) of one page and the total written after them.
struct ListPage {
  const MsgRecord* records = nullptr;
  size_t count = 0;
  int32_t total = 0;
};

inline constexpr size_t kNoFit = SIZE_MAX;

// The page of a list of `count` records: entries from (pageNo - 1) * pageSize, at most pageSize
// of them, none when the start lies past the end (also beyond 32 bits).
ListPage PageOf(const MsgRecord* records, int32_t count, int32_t pageNo, int32_t pageSize,
                int32_t total);
// The page of GetMsgList, and GetLatestMsgList's whole list with the number of records as total.
inline ListPage MsgListPage(const MsgRecordArray& list, int32_t pageNo, int32_t pageSize,
                            int32_t total) {
  return PageOf(list.records, list.count, pageNo, pageSize, total);
}
inline ListPage LatestListPage(const MsgRecordArray& list) {
  return PageOf(list.records, list.count, 1, list.count < 1 ? 1 : list.count, list.count);
}

// {"msgList":[...],"total":N} as UTF-8 (with the instructions `to` names), or in the code page of
// `table` (platform::JsonNarrowing), with its zero into `out` when it fits in `capacity` bytes:
// the bytes without the zero, else kNoFit (and `out` holds an unfinished part).
size_t RenderUtf8(const ListPage& page, char* out, size_t capacity, json::ToUtf8 to = {});
size_t RenderTable(const ListPage& page, const uint16_t* table, char* out, size_t capacity);

// The same document as UTF-16 into `out`; false (and `out` unfinished) once it passes `unitLimit`
// units.
bool RenderUtf16(const ListPage& page, std::u16string& out, size_t unitLimit = SIZE_MAX);

// The document in the thread's code page into the host's buffer when it fits with its zero in
// `capacity` bytes (0); otherwise 1, and the buffer untouched.
int32_t RenderToHost(const ListPage& page, char* buffer, size_t capacity);

}  // namespace qv::listdoc
