// Conversions between the thread's code page and UTF-16, and the UTF-8 routine under them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/for_tests.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "test_text.h"

namespace {

// Tests the platform at run time through the path separator, so both branches of every test below
// compile on both systems.
bool OnWindows() { return qv::platform::kPathSeparator == u'\\'; }

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // Each offending byte gives its own U+FFFD, not one per broken sequence: ED A0 80 gives three
  // and the cut-short E4 B8 gives two.
  const Case cases[] = {
      {"abc", u"abc"},
      {"\xE4\xB8\xAD", u"\u4e2d"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE4\xB8", u"\uFFFD\uFFFD"},            // cut short
  };
  for (const auto& c : cases) {
    // Fresh for each case, because the routine appends to what it is given.
    std::u16string out;
    qv::utf8::AppendUtf16(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Utf8, UnpairedSurrogatesBecomeTheDefaultCharacter) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the D800
  // escape.
  const std::u16string text =
      u"a\xD800"
      u"b\xDC00";
  EXPECT_EQ(qv::utf8::ToUtf8(text), "a?b?");
  // The size must agree with the conversion: a, ?, b and ? take one byte each, whereas U+FFFD
  // would take three.
  EXPECT_EQ(qv::utf8::Utf8Size(text), 4u);
}

TEST(CodePage, RoundTripOfRepresentableText) {
  std::u16string text = u"key=value;\u00e9";
  if (!OnWindows() || qv::test::TestCodePage() == 936) text += u"\u4e2d\u6587";
  // Replaces the whole text, so the 936 case holds no U+00E9.
  if (OnWindows() && qv::test::TestCodePage() == 936) text = u"key=value;\u4e2d\u6587";
  std::string narrow = qv::platform::WideToNarrow(text);
  EXPECT_EQ(qv::platform::NarrowSize(text), narrow.size());
  EXPECT_EQ(qv::platform::NarrowToWide(narrow.c_str()), text);
  // The cast gives the null a const char* type; a null text converts to an empty one.
  EXPECT_EQ(qv::platform::NarrowToWide(static_cast<const char*>(nullptr)), u"");
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
  if (OnWindows() && qv::test::TestCodePage() != 1252) GTEST_SKIP() << "needs code page 1252";
  std::string narrow;
  // The C locale is set on a thread of its own, so it ends with that thread and the later tests
  // keep theirs.
  std::thread worker([&] {
    if (!OnWindows()) {
      ASSERT_TRUE(qv::platform::UseCLocaleOnThisThread());
    }
    narrow = qv::platform::WideToNarrow(u"x\u0e01y");
  });
  // Joined before the comparison, since the worker writes narrow through a captured reference.
  worker.join();
  EXPECT_EQ(narrow, "x?y");
}

TEST(CodePage, InvalidNarrowInputNeverFails) {
  // Bytes that are not text in the code page still give some UTF-16, never an error.
  std::u16string wide = qv::platform::NarrowToWide("ok\xFF\xFE\x80;");
  // Only the two ends are checked, as what the bytes between them turn into depends on the code
  // page.
  EXPECT_EQ(wide.substr(0, 2), u"ok");
  EXPECT_EQ(wide.back(), u';');
}

}  // namespace
