// What qvhost prints: the library's texts as UTF-8 (JSON pretty-printed), each call and its
// result with what the code means for that export, and each notification; with --json, one JSON
// object a line instead.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "export_table.h"

namespace qvhost {

// Narrow text of the library (the thread's code page) as UTF-8 for printing.
std::string Display(const char* narrow);

// UTF-8 (run files) to the thread's code page, as a host would pass it.
std::string FromUtf8(std::string_view utf8);

// A text the library handed back: pretty JSON when it is JSON, else as it is, each line starting
// with `prefix`.
std::string Shown(const std::string& utf8, const std::string& prefix);

// What a result code means for an export of this shape.
std::string Meaning(Shape shape, int32_t code);

// One call before it runs, and its outcome after; `lineNo` is the run file's line (0: none).
void WriteCall(std::ostream& out, bool json, int lineNo, const ExportInfo& e,
               const std::string& account, const std::string& params);
void WriteResult(std::ostream& out, bool json, int lineNo, const ExportInfo& e, const Outcome& o);

// The two callbacks' notifications, numbered from 1, and on which thread they came.
void WriteNewMsgNotification(std::ostream& out, bool json, int64_t number, bool onCaller,
                             const char* account, const char* taxpayerNo, const char* text);
void WriteStateNotification(std::ostream& out, bool json, int64_t number, bool onCaller,
                            const char* text);

}  // namespace qvhost
