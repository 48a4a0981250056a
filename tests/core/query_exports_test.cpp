// The four query exports through the real library and the scripted center: the one center call
// each makes, result codes and what reaches the host's buffer (their key checks are in the frame's
// table, tests/frame).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "query_support.h"

namespace qv::test {
namespace {

using scripted::Call;
using scripted::CountAnswer;
using scripted::ListAnswer;
using scripted::Op;

constexpr const char* kUnreadParams = "taxpayerNo=T1;personAccount=acc;token=tk;";
constexpr const char* kReaderParams = "msgID=12;bizCode=B01;";

// The ID equals the record's position in the answer, so the IDs in the JSON show directly which
// slice of the records was written.
MsgRecord Numbered(int32_t id) {
  MsgRecord r;
  r.ID = id;
  r.title = U16("t" + std::to_string(id));
  r.bizCode = u"B";
  r.origin = u"1";
  return r;
}

// Count and total are set apart so that a test can see which of the two ends up in the JSON.
ListAnswer Numbered(int32_t count, int32_t total) {
  ListAnswer answer;
  for (int32_t i = 0; i < count; ++i) answer.records.push_back(Numbered(i));
  answer.total = total;
  return answer;
}

// Keeps the order of the JSON entries, so a comparison also fails when the right records come in
// the wrong order.
std::vector<int64_t> EntryIds(const json::Value& doc) {
  std::vector<int64_t> ids;
  for (const json::Value& entry : doc["msgList"].array) ids.push_back(entry["ID"].Int());
  return ids;
}

// An n of 0 gives an empty vector whatever first is, which is how rows for empty pages match.
std::vector<int64_t> Range(int64_t first, int64_t n) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < n; ++i) out.push_back(first + i);
  return out;
}

using QueryTest = LibraryTest;

// ---- Pages of GetMsgList ----

struct PageCase {
  const char* name;
  int32_t records;
  const char* page;  // pageNo and pageSize pairs
  // Position of the first expected record and number of entries. For page 3 of size 10 over 25
  // records the start is (3 - 1) * 10 = 20, which leaves 5 entries.
  int64_t first, entries;
};

class MsgListPageTest : public LibraryTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(MsgListPageTest, WritesTheEntriesOfThePageAndTheCentersTotal) {
  const PageCase& c = GetParam();
  // The center returns all its records and the library cuts out the page. The total of 77 matches
  // no row's record count, so it can only come from the center.
  center().SetList(Op::GetMsgList, Numbered(c.records, 77));
  HostBuffer buffer;
  // The page text goes in front without a separator, so each row has to end in ';'.
  const std::string params = std::string(c.page) + "taxpayerNo=T1;personAccount=acc;token=tk;";
  ASSERT_EQ(api().GetMsgList(params.c_str(), buffer.data()), 0);

  std::string error;
  const auto doc = json::Parse(buffer.Text(), &error);
  ASSERT_TRUE(doc) << error << "\n" << buffer.Text();
  EXPECT_EQ(doc->Keys(), (std::vector<std::string>{"msgList", "total"}));
  EXPECT_EQ(EntryIds(*doc), Range(c.first, c.entries));
  EXPECT_EQ((*doc)["total"].Int(), 77);
  if (c.entries == 0) {
    // Compares the exact text: a page beyond the end is still a JSON object with the center's
    // total, unlike an answer that holds no record at all, which gives empty text.
    EXPECT_EQ(buffer.Text(), R"({"msgList":[],"total":77})");
  }

  // The center got the whole wide parameter string, a zeroed total, an empty array and 0.
  const auto calls = center().CallsOf(Op::GetMsgList);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, U16(params));
  EXPECT_TRUE(calls[0].outPresent);
  EXPECT_EQ(calls[0].outIn, 0);
  EXPECT_TRUE(calls[0].out2Present);
  EXPECT_EQ(calls[0].arrayRecordsIn, nullptr);
  EXPECT_EQ(calls[0].arrayCountIn, 0);
  EXPECT_EQ(calls[0].arrayCapacityIn, 0);
  EXPECT_EQ(calls[0].reserved, 0);
}

// Worked through for the wrapping rows: 65536 * 65536 is 2^32, which is 0 in 32 bits and would
// show the first page; 32768 * 65536 is 2^31, which turns negative. The product for HugeBoth is
// just under 2^62 and fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Pages, MsgListPageTest,
    ::testing::Values(PageCase{"ThirdOfTwentyFive", 25, "pageNo=3;pageSize=10;", 20, 5},
                      PageCase{"SecondOfFive", 5, "pageNo=2;pageSize=10;", 0, 0},
                      PageCase{"FirstPageHoldsAll", 7, "pageNo=1;pageSize=7;", 0, 7},
                      PageCase{"MiddlePage", 25, "pageNo=2;pageSize=10;", 10, 10},
                      // Starts past 32 bits: (pageNo - 1) * pageSize wraps to 0 or below in
                      // 32-bit arithmetic; the page lies beyond the end all the same.
                      PageCase{"StartWrapsToZero", 25, "pageNo=65537;pageSize=65536;", 0, 0},
                      PageCase{"HugeBoth", 25, "pageNo=2147483647;pageSize=2147483647;", 0, 0},
                      PageCase{"StartWrapsNegative", 25, "pageNo=32769;pageSize=65536;", 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(QueryTest, LatestListWritesEveryRecordWithItsCountAsTotal) {
  ListAnswer answer = Numbered(3, 999);  // a total the latest list does not use
  center().SetList(Op::GetLatestMsgList, answer);
  HostBuffer buffer;
  ASSERT_EQ(api().GetLatestMsgList(kLatestParams, buffer.data()), 0);
  const auto doc = json::Parse(buffer.Text());
  ASSERT_TRUE(doc) << buffer.Text();
  EXPECT_EQ(EntryIds(*doc), Range(0, 3));
  // The total is the number of records, 3, and not the 999 the center offered.
  EXPECT_EQ((*doc)["total"].Int(), 3);

  const auto calls = center().CallsOf(Op::GetLatestMsgList);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, U16(kLatestParams));
  EXPECT_TRUE(calls[0].out2Present);
  EXPECT_EQ(calls[0].arrayRecordsIn, nullptr);
  EXPECT_EQ(calls[0].reserved, 0);
  // The two list exports must not fall back on each other's service call.
  EXPECT_EQ(center().CountOf(Op::GetMsgList), 0);
}

// ---- What the center's answer makes of the buffer ----

enum class ListExport { kMsgList, kLatest };

// Both list exports share the rules for empty, refused and impossible calls. The two helpers
// choose the center operation and the export by the same parameter, so each test body runs once
// for either.
class ListAnswerTest : public LibraryTest, public ::testing::WithParamInterface<ListExport> {
 protected:
  Op op() const {
    return GetParam() == ListExport::kMsgList ? Op::GetMsgList : Op::GetLatestMsgList;
  }
  int32_t Call(char* buffer) {
    return GetParam() == ListExport::kMsgList ? api().GetMsgList(kListParams, buffer)
                                              : api().GetLatestMsgList(kLatestParams, buffer);
  }
};

TEST_P(ListAnswerTest, SuccessWithoutRecordGivesEmptyText) {
  // Setting only the capacity makes the center hand back a block with no record in it. The library
  // must go by the number of records, not by whether a block exists.
  for (int32_t capacity : {0, 4}) {  // no block, and a block without any record (released)
    ListAnswer answer;
    answer.capacity = capacity;
    answer.total = 12;
    center().SetList(op(), answer);
    HostBuffer buffer;
    EXPECT_EQ(Call(buffer.data()), 0) << capacity;
    EXPECT_EQ(buffer.data()[0], '\0') << capacity;
    // The second byte still has the filling, so nothing but a terminating zero was written; the
    // total of 12 is dropped.
    EXPECT_EQ(buffer.data()[1], HostBuffer::kPattern) << capacity;
  }
}

TEST_P(ListAnswerTest, RefusalAfterFillingGivesTwoAndLeavesBuffer) {
  // The records the center put in are released all the same: the leak checker would see them.
  ListAnswer answer = Numbered(6, 6);
  answer.result = false;
  // Room for nine with six in use: the records count and the capacity differ when the block is
  // released.
  answer.capacity = 9;
  center().SetList(op(), answer);
  HostBuffer buffer;
  EXPECT_EQ(Call(buffer.data()), 2);
  // A refusal leaves even the first byte alone, so the host can tell it from an empty success,
  // which sets that byte to zero.
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_EQ(center().CountOf(op()), 1);
}

TEST_P(ListAnswerTest, NoServiceGivesTwoWithoutListCall) {
  // Without a service the export has to stop before the list call, hence a count of 0 rather than
  // the 1 of a refusal.
  center().SetNullService(true);
  HostBuffer buffer;
  EXPECT_EQ(Call(buffer.data()), 2);
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_EQ(center().CountOf(op()), 0);
}

INSTANTIATE_TEST_SUITE_P(Exports, ListAnswerTest,
                         ::testing::Values(ListExport::kMsgList, ListExport::kLatest),
                         [](const auto& p) {
                           return p.param == ListExport::kMsgList ? "GetMsgList"
                                                                  : "GetLatestMsgList";
                         });

TEST_F(QueryTest, UnreadCountStoresWhatTheCenterLeftAndLogsEntryMasked) {
  CountAnswer answer;
  answer.count = 9;
  // The host gets 0 and the count of 9 although the center call returned false; a check on that
  // result would turn this into an error.
  answer.result = false;  // the call's own result is not examined
  center().SetUnreadCount(answer);
  int32_t count = -1;
  const char* params = "taxpayerNo=T1;personAccount=acc;token=SECRET-77;";
  EXPECT_EQ(api().GetUnreadMsgCount(params, &count), 0);
  EXPECT_EQ(count, 9);
  const auto calls = center().CallsOf(Op::GetUnreadMsgCount);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, U16(params));
  EXPECT_TRUE(calls[0].outPresent);
  EXPECT_EQ(calls[0].outIn, 0);
  EXPECT_EQ(calls[0].reserved, 0);

  // A center that does not write the count yields 0.
  answer.writeCount = false;
  center().SetUnreadCount(answer);
  // Set back to -1, so that the 0 expected below must have been stored by the export. It comes
  // from the zero the library passes in, which the center left as it was.
  count = -1;
  EXPECT_EQ(api().GetUnreadMsgCount(kUnreadParams, &count), 0);
  EXPECT_EQ(count, 0);

  const auto lines = LogMessages(lib(), "GetUnreadMsgCount");
  ASSERT_EQ(lines.size(), 2u);
  // A prefix test up to "token=": the account data stays readable in the log, and the value that
  // follows is covered by the search for the secret below.
  EXPECT_EQ(lines[0].rfind("taxpayerNo=T1;personAccount=acc;token=", 0), 0u) << lines[0];
  EXPECT_EQ(lib().ReadLog().find("SECRET-77"), std::string::npos);
}

TEST_F(QueryTest, UnreadCountWithoutServiceLeavesCount) {
  center().SetNullService(true);
  // An odd starting value, so that neither a stored 0 nor a stored error value could go unnoticed.
  int32_t count = 31;
  EXPECT_EQ(api().GetUnreadMsgCount(kUnreadParams, &count), 2);
  EXPECT_EQ(count, 31);
}

TEST_F(QueryTest, OpenReaderPassesWholeTextZeroAndEmptyText) {
  // The keys come in reverse order, the msgID has a letter behind its digits and one key is not
  // known to the export. None of this is rejected, and the center gets the text unaltered.
  const char* params = "bizCode=B7;msgID=12a;extra=x;";
  EXPECT_EQ(api().OpenReader(params), 0);
  const auto calls = center().CallsOf(Op::OpenReader);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, U16(params));
  EXPECT_EQ(calls[0].reserved, 0);
  EXPECT_EQ(calls[0].extra, u"");
  // The last argument is an empty string and not a null pointer; the recorder keeps the two apart
  // because the text alone would look the same.
  EXPECT_FALSE(calls[0].extraNull);

  center().SetResult(Op::OpenReader, false);
  EXPECT_EQ(api().OpenReader(kReaderParams), 2);
  // Counts the refused call too: the 2 came from the center's answer and not from a check ahead of
  // it.
  EXPECT_EQ(center().CountOf(Op::OpenReader), 2);
  // OpenReader writes no log line.
  EXPECT_TRUE(LogMessages(lib(), "OpenReader").empty());
}

}  // namespace
}  // namespace qv::test
