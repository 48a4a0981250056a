// One table of INI files, read through the platform backend: GetPrivateProfileStringW on Windows,
// our reader on POSIX. Both must give the same answers.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "test_files.h"
#include "test_library.h"
#include "test_text.h"

namespace {

// Each case is written to a file of its own, read back through ReadIniString and compared; a
// second test does the same with a UTF-16 file. A missing file, section or key reads as an empty
// string, just like an empty value, so a caller cannot tell them apart.
struct IniCase {
  const char* name;
  std::string content;  // nullptr-like "" with missing=true means no file at all
  const char16_t* section;
  const char16_t* key;
  std::u16string expected;
  // Only the last row sets this; empty content without it would create an empty file instead of
  // none.
  bool missingFile = false;
};

// A folder of this process: both code-page runs of the suite share bin/ at the same time.
std::u16string Folder() {
  // Built once, because the thread id is part of the name: a later call from another thread would
  // otherwise get a different folder.
  static const std::u16string folder =
      qv::test::BinFolder() + u"tmp" + qv::platform::kPathSeparator + u"ini-" +
      qv::test::U16(std::to_string(qv::platform::CurrentThreadId())) + u"-" +
      qv::test::U16(std::to_string(qv::test::TestCodePage())) + qv::platform::kPathSeparator;
  qv::test::MakeFolders(folder);
  return folder;
}

TEST(IniTable, BothBackendsAgree) {
  const std::string longValue(300, 'v');
  const IniCase cases[] = {
      {"plain", "[Common]\r\nAreacode=4400\r\n", u"Common", u"Areacode", u"4400"},
      {"lf-only", "[Common]\nAreacode=11\n", u"Common", u"Areacode", u"11"},
      {"case-insensitive", "[COMMON]\nareacode=12\n", u"Common", u"Areacode", u"12"},
      {"trimmed", "[Common]\n   Areacode   =   13   \n", u"Common", u"Areacode", u"13"},
      {"inner-space", "[Common]\nAreacode=a b\n", u"Common", u"Areacode", u"a b"},
      {"double-quotes", "[Common]\nAreacode=\"14\"\n", u"Common", u"Areacode", u"14"},
      {"single-quotes", "[Common]\nAreacode='15'\n", u"Common", u"Areacode", u"15"},
      {"unbalanced-quote", "[Common]\nAreacode=\"16\n", u"Common", u"Areacode", u"\"16"},
      {"first-wins", "[Common]\nAreacode=17\nAreacode=99\n", u"Common", u"Areacode", u"17"},
      {"comments", "; Areacode=bad\n# Areacode=bad\n[Common]\n; Areacode=bad\nAreacode=18\n",
       u"Common", u"Areacode", u"18"},
      {"other-section", "[Other]\nAreacode=19\n[Common]\nX=1\n", u"Common", u"Areacode", u""},
      {"later-section", "[Other]\nAreacode=19\n[Common]\nAreacode=20\n", u"Common", u"Areacode",
       u"20"},
      {"empty-value", "[Common]\nAreacode=\n", u"Common", u"Areacode", u""},
      {"missing-section", "[Other]\nX=1\n", u"Common", u"Areacode", u""},
      {"missing-key", "[Common]\nAreacodeX=1\n", u"Common", u"Areacode", u""},
      {"cut-to-255", "[Common]\nAreacode=" + longValue + "\n", u"Common", u"Areacode",
       std::u16string(255, u'v')},
      {"missing-file", "", u"Common", u"Areacode", u"", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path = Folder() + u"ini_case_" + qv::test::U16(std::to_string(i++)) + u".ini";
    qv::test::RemovePath(path);
    if (!c.missingFile) {
      ASSERT_TRUE(qv::test::WriteFile(path, c.content));
    }
    EXPECT_EQ(qv::test::Utf8(qv::platform::ReadIniString(c.section, c.key, path)),
              qv::test::Utf8(c.expected));
    qv::test::RemovePath(path);
  }
}

TEST(IniTable, Utf16FileWithByteOrderMark) {
  std::u16string path = Folder() + u"ini_utf16.ini";
  ASSERT_TRUE(qv::test::WriteUtf16File(path, u"[Common]\r\nAreacode=\u4e2d\u6587\r\n"));
  EXPECT_EQ(qv::platform::ReadIniString(u"Common", u"Areacode", path), u"\u4e2d\u6587");
  qv::test::RemovePath(path);
}

}  // namespace
