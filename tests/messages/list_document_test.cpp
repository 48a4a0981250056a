// The list documents as the host receives them: exact text for a small fixture, the encoded and
// escaped values, the host's code page, and the size the host's buffer is assumed to have.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "messages/list_render.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "query_support.h"
#include "random_records.h"

namespace qv::test {
namespace {

using scripted::ListAnswer;
using scripted::Op;

MsgRecord Full() {
  MsgRecord r;
  r.ID = 7;
  r.extraNum1 = 111;
  r.bizCode = u"B01";
  r.title = u"Notice";
  r.extraText1 = u"x1";
  r.bizName = u"Tax";
  r.isHandle = 0;
  r.isRead = 1;
  r.extraNum2 = 222;
  r.publishDate = u"2024-01-02 08:30:00";
  r.validStartDate = u"2024-01-01 00:00:00";
  r.validEndDate = u"2024-12-31 23:59:59";
  r.origin = u"3";
  r.level = u"2";
  r.dataType = u"text";
  r.extraText2 = u"x2";
  r.appointment = u"";
  r.extraText3 = u"x3";
  return r;
}

MsgRecord Sparse() {
  MsgRecord r;
  r.ID = -2;
  r.bizCode = u"B02";
  r.title = u"second";
  r.isHandle = 1;
  r.isRead = 0;
  r.appointment = u"abc";
  r.origin = u"web";
  return r;
}

// Written by hand from the entry rules: ID, title, isRead, isHandle, bizCode, bizName, dataType,
// level, validStartDate, validEndDate, publishDate, appointment (Base64), origin.
constexpr const char* kTwoEntries =
    R"({"msgList":[{"ID":7,"title":"Notice","isRead":1,"isHandle":0,"bizCode":"B01","bizName":"Tax",)"
    R"("dataType":"text","level":"2","validStartDate":"2024-01-01 00:00:00",)"
    R"("validEndDate":"2024-12-31 23:59:59","publishDate":"2024-01-02 08:30:00","appointment":"",)"
    R"("origin":3},{"ID":-2,"title":"second","isRead":0,"isHandle":1,"bizCode":"B02","bizName":"",)"
    R"("dataType":"","level":"","validStartDate":"","validEndDate":"","publishDate":"",)"
    R"("appointment":"YWJj","origin":"web"}],"total":)";

class ListDocumentTest : public LibraryTest {
 protected:
  void SetLatest(std::vector<MsgRecord> records) {
    ListAnswer answer;
    answer.records = std::move(records);
    center().SetList(Op::GetLatestMsgList, answer);
  }
  // GetLatestMsgList's document for the records set; fails the test unless the call gives 0.
  std::string LatestDocument() {
    HostBuffer buffer;
    EXPECT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 0);
    EXPECT_TRUE(buffer.GuardIntact());
    return buffer.Text();
  }
  // The only entry of the latest list, parsed.
  json::Value OnlyEntry(const MsgRecord& record) {
    SetLatest({record});
    const std::string text = LatestDocument();
    std::string error;
    auto doc = json::Parse(text, &error);
    EXPECT_TRUE(doc) << error << "\n" << text;
    if (!doc || !doc->Find("msgList") || (*doc)["msgList"].size() != 1) return json::Value();
    return (*doc)["msgList"][0];
  }
};

TEST_F(ListDocumentTest, ExactDocumentOfBothWriters) {
  ListAnswer answer;
  answer.records = {Full(), Sparse()};
  answer.total = 40;
  center().SetList(Op::GetMsgList, answer);
  HostBuffer buffer;
  ASSERT_EQ(api().GetMsgList(kListParams, buffer.data()), 0);
  EXPECT_EQ(buffer.Text(), std::string(kTwoEntries) + "40}");

  SetLatest({Full(), Sparse()});
  EXPECT_EQ(LatestDocument(), std::string(kTwoEntries) + "2}");
}

struct OriginCase {
  const char16_t* origin;
  const char* written;
};

TEST_F(ListDocumentTest, OriginIsBareOnlyWhenItIsAJsonNumber) {
  const OriginCase cases[] = {
      {u"2", "2"},         {u"-15", "-15"},       {u"0", "0"},         {u"1.5e3", "1.5e3"},
      {u"-0.25", "-0.25"}, {u"", "\"\""},         {u"03", "\"03\""},   {u"2 ", "\"2 \""},
      {u"1.", "\"1.\""},   {u"+1", "\"+1\""},     {u"web", "\"web\""}, {u"a\"b", "\"a\\\"b\""},
      {u"1e", "\"1e\""},   {u"0x10", "\"0x10\""},
  };
  for (const OriginCase& c : cases) {
    MsgRecord r = Sparse();
    r.origin = c.origin;
    SetLatest({r});
    const std::string text = LatestDocument();
    const std::string tail = std::string(",\"origin\":") + c.written + "}],\"total\":1}";
    ASSERT_GE(text.size(), tail.size()) << Utf8(c.origin);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << Utf8(c.origin);
    EXPECT_TRUE(json::IsValid(text)) << text;
  }
}

TEST_F(ListDocumentTest, AppointmentIsBase64OfItsUtf8) {
  struct {
    const char16_t* appointment;
    const char* base64;
  } const cases[] = {
      {u"abc", "YWJj"},
      {u"a\"b", "YSJi"},
      {u"预约 2024-05-01 09:00 税务局大厅", "6aKE57qmIDIwMjQtMDUtMDEgMDk6MDAg56iO5Yqh5bGA5aSn5Y6F"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    MsgRecord r = Full();
    r.appointment = c.appointment;
    const json::Value entry = OnlyEntry(r);
    ASSERT_TRUE(entry.IsObject());
    EXPECT_EQ(entry["appointment"].string, c.base64) << Utf8(c.appointment);
  }
}

TEST_F(ListDocumentTest, TextValuesAreEscapedAndRoundTrip) {
  MsgRecord r = Full();
  r.title = u"say \"hi\" \\ back\nslash\t\x01 end";
  r.bizName = u"税务通知 Notice";
  r.dataType = u"tab\there";
  r.level = u"\r";
  r.validEndDate = std::u16string(u"cut") + u'\0' + u"after";  // a value ends at its first zero
  const json::Value entry = OnlyEntry(r);
  ASSERT_TRUE(entry.IsObject());
  EXPECT_EQ(entry["title"].string, "say \"hi\" \\ back\nslash\t\x01 end");
  EXPECT_EQ(entry["dataType"].string, "tab\there");
  EXPECT_EQ(entry["level"].string, "\r");
  EXPECT_EQ(entry["validEndDate"].string, "cut");
  // Non-ASCII text reaches the host in its code page: whole under 936 and UTF-8; a character the
  // code page cannot hold (all of them under 1252, 务 under 932) as a \u escape that gives the
  // character back.
  std::string bizName;
  for (char16_t c : std::u16string_view(u"税务通知 Notice")) {
    const std::u16string one(1, c);
    bizName += Wide(Narrow(one)) == one ? Narrow(one) : Utf8(one);
  }
  EXPECT_EQ(entry["bizName"].string, bizName);

  // The escapes as written.
  const std::string text = LatestDocument();
  EXPECT_NE(text.find(R"("title":"say \"hi\" \\ back\nslash\t\u0001 end")"), std::string::npos)
      << text;
}

#if !defined(_WIN32)
TEST_F(ListDocumentTest, CharactersOutsideTheThreadsCodePageArriveAsEscapes) {
  MsgRecord r = Full();
  r.title = u"a税b é";
  r.appointment = u"税";  // Base64 is taken of UTF-8 whatever the host's code page
  SetLatest({r});
  HostBuffer buffer;
  int32_t result = -1;
  std::thread host([&] {
    ASSERT_TRUE(platform::UseCLocaleOnThisThread());
    result = api().GetLatestMsgList(kLatestParams, buffer.data());
  });
  host.join();
  ASSERT_EQ(result, 0);
  const auto doc = json::Parse(buffer.Text());
  ASSERT_TRUE(doc) << buffer.Text();
  EXPECT_NE(buffer.Text().find(R"("title":"a\u7a0eb \u00e9")"), std::string::npos) << buffer.Text();
  EXPECT_EQ((*doc)["msgList"][0]["title"].string, Utf8(u"a税b é"));
  EXPECT_EQ((*doc)["msgList"][0]["appointment"].string, "56iO");
}
#endif

// ---- The 1,024,000-byte result buffer ----

class ListBoundaryTest : public ListDocumentTest,
                         public ::testing::WithParamInterface<bool /*latest*/> {
 protected:
  int32_t Call(HostBuffer& buffer) {
    return GetParam() ? api().GetLatestMsgList(kLatestParams, buffer.data())
                      : api().GetMsgList(kListParams, buffer.data());
  }
  void SetTitle(size_t size) {
    ListAnswer answer;
    MsgRecord r = Full();
    r.title.assign(size, u'a');
    answer.records = {r};
    answer.total = 1;
    center().SetList(GetParam() ? Op::GetLatestMsgList : Op::GetMsgList, answer);
  }
};

TEST_P(ListBoundaryTest, DocumentOfExactlyTheBufferSizeFitsOneByteMoreDoesNot) {
  SetTitle(0);
  size_t base = 0;
  {
    HostBuffer buffer;
    ASSERT_EQ(Call(buffer), 0);
    base = buffer.Text().size();
  }
  // Narrow text of 1,023,999 bytes plus its zero fills the buffer exactly.
  const size_t fill = HostBuffer::kSize - 1 - base;
  SetTitle(fill);
  {
    HostBuffer buffer;
    ASSERT_EQ(Call(buffer), 0);
    EXPECT_EQ(buffer.data()[HostBuffer::kSize - 1], '\0');
    EXPECT_EQ(buffer.Text().size(), HostBuffer::kSize - 1);
    EXPECT_TRUE(buffer.GuardIntact());
    EXPECT_TRUE(json::IsValid(buffer.Text()));
  }
  SetTitle(fill + 1);
  {
    HostBuffer buffer;
    EXPECT_EQ(Call(buffer), 1);
    EXPECT_TRUE(buffer.Untouched());
  }
}

TEST_P(ListBoundaryTest, ListFarBeyondTheBufferGivesOneAndLeavesItUntouched) {
  // 3,000 records of about 1,000 units: far past what any code page can fit, so the document is
  // given up part way; the answer is the same as for one that just misses.
  ListAnswer answer;
  MsgRecord r = Full();
  r.title.assign(1000, u'x');
  answer.records.assign(3000, r);
  answer.total = 3000;
  center().SetList(GetParam() ? Op::GetLatestMsgList : Op::GetMsgList, answer);
  HostBuffer buffer;
  EXPECT_EQ(GetParam() ? api().GetLatestMsgList(kLatestParams, buffer.data())
                       : api().GetMsgList("pageNo=1;pageSize=5000;taxpayerNo=t;personAccount=a;"
                                          "token=k;",
                                          buffer.data()),
            1);
  EXPECT_TRUE(buffer.Untouched());
}

// Random pages as the host gets them, against the same page written as one UTF-16 document and
// narrowed by the conversion (the linked core), with a last entry of ASCII that makes the document
// fill the buffer exactly, then one byte more: in every code page the suite runs at (65001 in the
// UTF-8 host too).
TEST_F(ListDocumentTest, RandomPagesAtTheBufferEdgeAreTheConversionsBytes) {
  Generator g(2027);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<MsgRecord> records(1 + g.Below(8));
    for (MsgRecord& r : records) r = g.Record();
    records.push_back(Full());
    const auto expected = [&](size_t fill) {
      records.back().title.assign(fill, u'a');
      std::u16string wide;
      const auto count = static_cast<int32_t>(records.size());
      EXPECT_TRUE(qv::listdoc::RenderUtf16(
          qv::listdoc::PageOf(records.data(), count, 1, count, count), wide));
      return qv::platform::JsonToNarrow(wide);
    };
    const size_t fill = HostBuffer::kSize - 1 - expected(0).size();
    const std::string exact = expected(fill);
    ASSERT_EQ(exact.size(), HostBuffer::kSize - 1);
    SetLatest(records);
    {
      HostBuffer buffer;
      ASSERT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 0);
      EXPECT_TRUE(buffer.Text() == exact);
      EXPECT_TRUE(buffer.GuardIntact());
    }
    expected(fill + 1);
    SetLatest(records);
    HostBuffer buffer;
    EXPECT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 1);
    EXPECT_TRUE(buffer.Untouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, ListBoundaryTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "GetLatestMsgList" : "GetMsgList"; });

TEST_F(ListDocumentTest, EscapesOfCharactersOutsideTheCodePageCountTowardsTheBuffer) {
  // U+0E01 is in none of the host code pages here ("C" natively, 936 and 1252 under Wine): each
  // takes its six-byte escape, and the buffer must hold the document in that form.
  const bool windows = platform::kPathSeparator == u'\\';
  auto onHostThread = [&](auto&& body) {
    std::thread host([&] {
      if (!windows) {
        ASSERT_TRUE(platform::UseCLocaleOnThisThread());
      }
      body();
    });
    host.join();
  };
  MsgRecord r = Full();
  r.title.clear();
  SetLatest({r});
  size_t base = 0;
  onHostThread([&] { base = LatestDocument().size(); });
  const size_t room = HostBuffer::kSize - 1 - base;  // for the title, with the zero
  r.title.assign(room / 6, u'\u0e01');
  r.title.append(room % 6, u'a');
  SetLatest({r});
  onHostThread([&] {
    HostBuffer buffer;
    ASSERT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 0);
    EXPECT_EQ(buffer.Text().size(), HostBuffer::kSize - 1);
    EXPECT_TRUE(buffer.GuardIntact());
  });
  r.title.push_back(u'a');
  SetLatest({r});
  onHostThread([&] {
    HostBuffer buffer;
    EXPECT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 1);
    EXPECT_TRUE(buffer.Untouched());
  });
}

TEST_F(ListDocumentTest, WideCharactersCountByTheirNarrowSize) {
  // Under a multi-byte code page the limit is on bytes, not characters.
  if (TestCodePage() == 1252) GTEST_SKIP() << "no multi-byte characters in code page 1252";
  MsgRecord r = Full();
  r.title.clear();
  SetLatest({r});
  const size_t base = LatestDocument().size();
  const size_t perChar = Narrow(u"税").size();
  ASSERT_GE(perChar, 2u);
  // Narrow size just above the buffer with far fewer characters than bytes.
  r.title.assign((HostBuffer::kSize - base) / perChar + 1, u'税');
  SetLatest({r});
  HostBuffer buffer;
  EXPECT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 1);
  EXPECT_TRUE(buffer.Untouched());
}

}  // namespace
}  // namespace qv::test
