// Text helpers for assertions: UTF-8 <-> UTF-16 independent of any locale, and the host's narrow
// form (the calling thread's ANSI code page, as the library converts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::test {

std::u16string U16(std::string_view utf8);
// UTF-8 of one code point, written independently of the library's routine (tests check it).
void AppendCodePointUtf8(std::string& out, uint32_t cp);
std::string Utf8(std::u16string_view text);

// What the library hands the host for `text` on this thread, and back.
std::string Narrow(std::u16string_view text);
std::u16string Wide(std::string_view narrow);

// The ANSI code page the win32 suite runs under (QV_TEST_CODEPAGE: 936, 1252, 932, or 65001 in the
// UTF-8 host, whose other threads are at 1252); 0 natively.
int TestCodePage();

}  // namespace qv::test
