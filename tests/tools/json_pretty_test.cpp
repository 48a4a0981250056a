// qvhost's JSON reader and printer: what it shows is what the library wrote, whatever the code
// page.
#include <gtest/gtest.h>

#include <string>

#include "json_pretty.h"

namespace qvhost {
namespace {

TEST(JsonPretty, PrintsStringsAsWritten) {
  struct Case {
    const char* text;
    const char* pretty;
  } cases[] = {
      // Escapes of characters the code page cannot hold stay escapes; an escaped backslash stays
      // one.
      {R"(["\u00e9\ud83d\ude00", "\\u00e9", "\u0000"])",
       "[\n  \"\\u00e9\\ud83d\\ude00\",\n  \"\\\\u00e9\",\n  \"\\u0000\"\n]"},
      // Bytes of the host's code page (here GBK) pass through untouched.
      {"{\"t\":\"\xD6\xD0\xCE\xC4\"}", "{\n  \"t\": \"\xD6\xD0\xCE\xC4\"\n}"},
      {R"({"a":"q\"b\\n\n\t\u001f","n":-1.5e3,"e":{},"l":[],"b":[true,null]})",
       "{\n  \"a\": \"q\\\"b\\\\n\\n\\t\\u001f\",\n  \"n\": -1.5e3,\n  \"e\": {},\n  \"l\": [],\n"
       "  \"b\": [\n    true,\n    null\n  ]\n}"},
  };
  for (const Case& c : cases) {
    const auto value = ParseJson(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(PrettyJson(*value), c.pretty) << c.text;
  }
}

TEST(JsonPretty, RejectsWhatIsNotOneJsonValue) {
  const std::string texts[] = {
      "", "{\"a\":1}x", "[1,]", "{a:1}", "\"a\nb\"", "[01]", std::string("[1]\0[2]", 7)};
  for (const std::string& text : texts) EXPECT_FALSE(ParseJson(text)) << text;
}

TEST(JsonPretty, FindsMembersAndDecodesText) {
  const auto doc = ParseJson(R"({"total":12,"msgList":[{"bizCode":"A\"\\\/1\n","ID":7}]})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Find("total")->Int(), 12);
  EXPECT_EQ(doc->Find("missing"), nullptr);
  const JsonValue& entry = doc->Find("msgList")->items.at(0);
  EXPECT_EQ(entry.Find("bizCode")->Text(), "A\"\\/1\n");
  EXPECT_EQ(entry.Find("ID")->Int(), 7);
  EXPECT_EQ(entry.Find("bizCode")->Int(-3), -3);
}

}  // namespace
}  // namespace qvhost
