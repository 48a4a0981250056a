// The notification sink as the center calls it: JSON forms, answers, and text in the host's code
// page.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"
#include "messages/notify_json.h"
#include "notify/msg_callback.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "test_text.h"

using qv::CMsgCallBack;

namespace {

// The strings turn a null argument into "", so the two flags keep null and empty apart. Being
// copies, they stay readable after the callback has returned.
struct NewMsgCall {
  bool accountNull, taxpayerNull;
  std::string account, taxpayer, json;
};
// The callbacks are plain functions with no context argument, so what they receive goes into
// globals. SetUp empties both lists, which lets a test count calls from zero.
std::vector<NewMsgCall> gNewMsgCalls;
std::vector<std::string> gStateCalls;

void QV_CALL OnNewMsg(const char* account, const char* taxpayer, const char* json) {
  gNewMsgCalls.push_back({account == nullptr, taxpayer == nullptr, account ? account : "",
                          taxpayer ? taxpayer : "", json ? json : ""});
}
// A null text is stored as "<null>", distinct from an empty one.
void QV_CALL OnState(const char* text) { gStateCalls.push_back(text ? text : "<null>"); }

// The code's digit is the low three bits of the ID: 5 gives "B5", 9 gives "B1" and -1, all bits
// set, gives "B7". The appointment is filled so that a test fails if its text ever reaches the
// JSON.
MsgRecord Record(int32_t id, std::u16string title = u"T") {
  MsgRecord r;
  r.ID = id;
  r.bizCode = u"B" + std::u16string(1, static_cast<char16_t>(u'0' + (id & 7)));
  r.title = std::move(title);
  r.publishDate = u"2026-12-01 08:00:00";
  r.validStartDate = u"2026-12-01";
  r.validEndDate = u"2026-12-31";
  r.origin = u"2";
  r.appointment = u"never shown";
  return r;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    gNewMsgCalls.clear();
    gStateCalls.clear();
    sink.newMsgCallBack = OnNewMsg;
    sink.stateCallBack = OnState;
  }
  bool Arrive(std::vector<MsgRecord>& records, const char16_t* account = u"acc",
              const char16_t* taxpayer = u"tax") {
    // The array borrows the vector's storage, which the vector frees, so it must never go to
    // ClearRecordArray. An empty vector gives count 0.
    MsgRecordArray array{records.data(), static_cast<int32_t>(records.size()),
                         static_cast<int32_t>(records.size())};
    return sink.OnNewContentArrived(account, taxpayer, &array);
  }
  CMsgCallBack sink;
};

// A single record with ID -1 selects the marker form: total is 0 although one entry follows, and
// the entry has no appointment key.
TEST_F(Bridge, MarkerFormForOneRecordWithIdMinusOne) {
  std::vector<MsgRecord> records{Record(-1)};
  ASSERT_TRUE(Arrive(records));
  ASSERT_EQ(gNewMsgCalls.size(), 1u);
  // The whole string is compared, so key order counts too. Here origin "2" stays quoted, whereas
  // the list document writes a numeric origin bare.
  EXPECT_EQ(gNewMsgCalls[0].json,
            R"({"total":0,"msgList":[{"ID":-1,"bizCode":"B7","title":"T","publishDate":)"
            R"("2026-12-01 08:00:00","validStartDate":"2026-12-01","validEndDate":"2026-12-31",)"
            R"("origin":"2"}]})");
  EXPECT_EQ(gNewMsgCalls[0].account, "acc");
  EXPECT_EQ(gNewMsgCalls[0].taxpayer, "tax");
}

TEST_F(Bridge, MarkerRecordWithEmptyTextsGivesEmptyQuotedValues) {
  MsgRecord r;
  r.ID = -1;
  std::vector<MsgRecord> records{r};
  ASSERT_TRUE(Arrive(records));
  EXPECT_EQ(gNewMsgCalls.at(0).json,
            R"({"total":0,"msgList":[{"ID":-1,"bizCode":"","title":"","publishDate":"",)"
            R"("validStartDate":"","validEndDate":"","origin":""}]})");
}

TEST_F(Bridge, GeneralFormForOneTwoAndThreeRecords) {
  std::vector<MsgRecord> one{Record(5)};
  ASSERT_TRUE(Arrive(one));
  // In the general form total is the record count, and appointment is present but empty whatever
  // the record holds.
  EXPECT_EQ(gNewMsgCalls.at(0).json,
            R"({"total":1,"msgList":[{"ID":5,"bizCode":"B5","title":"T","publishDate":)"
            R"("2026-12-01 08:00:00","validStartDate":"2026-12-01","validEndDate":"2026-12-31",)"
            R"("appointment":"","origin":"2"}]})");

  // A marker record first in a longer list is an ordinary entry.
  for (size_t n : {2u, 3u}) {
    // at(0) below must read this round's call, not the previous one's.
    gNewMsgCalls.clear();
    std::vector<MsgRecord> records;
    records.push_back(Record(-1));
    // The IDs run -1, 1 for two records and -1, 1, 2 for three; total counts the leading -1 as
    // well.
    for (size_t i = 1; i < n; ++i) records.push_back(Record(static_cast<int32_t>(i)));
    ASSERT_TRUE(Arrive(records));
    auto doc = qv::test::json::Parse(gNewMsgCalls.at(0).json);
    ASSERT_TRUE(doc) << gNewMsgCalls[0].json;
    EXPECT_EQ((*doc)["total"].Int(), static_cast<int64_t>(n));
    ASSERT_EQ((*doc)["msgList"].size(), n);
    EXPECT_EQ((*doc)["msgList"][size_t{0}]["ID"].Int(), -1);
    EXPECT_EQ((*doc)["msgList"][size_t{0}].Keys(),
              (std::vector<std::string>{"ID", "bizCode", "title", "publishDate", "validStartDate",
                                        "validEndDate", "appointment", "origin"}));
    EXPECT_EQ((*doc)["msgList"][n - 1]["appointment"].string, "");
  }
}

TEST_F(Bridge, AnswersWithoutCallbacks) {
  std::vector<MsgRecord> none;
  // Callbacks are still registered for these two calls, so the empty lists checked at the end also
  // prove that an empty or null array calls nobody.
  EXPECT_TRUE(Arrive(none));
  EXPECT_TRUE(sink.OnNewContentArrived(u"a", u"t", nullptr));
  sink.newMsgCallBack = nullptr;
  sink.stateCallBack = nullptr;
  EXPECT_TRUE(Arrive(none));  // empty array: true whatever is registered
  std::vector<MsgRecord> one{Record(1)};
  // With records to deliver and no callback the answer is false, as for a state change; a state
  // text still answers true.
  EXPECT_FALSE(Arrive(one));
  EXPECT_FALSE(sink.OnMsgStateChanged(1, u"b", 1, 1));
  EXPECT_TRUE(sink.OnStateTextNotify(u"x"));
  sink.OnAuxNotify(42);
  EXPECT_TRUE(gNewMsgCalls.empty());
  EXPECT_TRUE(gStateCalls.empty());
}

TEST_F(Bridge, TextValuesAreEscapedAndRoundTrip) {
  const std::u16string title = u"say \"hi\" \\ back\x01\ttab\nline";
  std::vector<MsgRecord> records{Record(9, title)};
  records[0].origin = u"a\"b";
  ASSERT_TRUE(Arrive(records));
  std::string error;
  auto doc = qv::test::json::Parse(gNewMsgCalls.at(0).json, &error);
  ASSERT_TRUE(doc) << error << ": " << gNewMsgCalls[0].json;
  EXPECT_EQ((*doc)["msgList"][size_t{0}]["title"].string, qv::test::Utf8(title));
  EXPECT_EQ((*doc)["msgList"][size_t{0}]["origin"].string, "a\"b");
  EXPECT_NE(gNewMsgCalls[0].json.find("\\u0001"), std::string::npos);
}

TEST_F(Bridge, StateJsonAndStateText) {
  // State changes and state texts share one callback, so the three calls land in gStateCalls in
  // this order. Only the first is wrapped in JSON; a null text is passed on as null.
  EXPECT_TRUE(sink.OnMsgStateChanged(12, u"BZ\"1", -3, 2));
  EXPECT_TRUE(sink.OnStateTextNotify(u"msgID=12;isRead=1;"));
  EXPECT_TRUE(sink.OnStateTextNotify(nullptr));
  ASSERT_EQ(gStateCalls.size(), 3u);
  EXPECT_EQ(gStateCalls[0], R"([{"ID":12,"BizCode":"BZ\"1","State":-3,"StateType":2}])");
  EXPECT_EQ(gStateCalls[1], "msgID=12;isRead=1;");
  EXPECT_EQ(gStateCalls[2], "<null>");
}

TEST_F(Bridge, NullTextsFromTheCenterStayNull) {
  std::vector<MsgRecord> records{Record(3)};
  ASSERT_TRUE(Arrive(records, nullptr, nullptr));
  EXPECT_TRUE(gNewMsgCalls.at(0).accountNull);
  EXPECT_TRUE(gNewMsgCalls.at(0).taxpayerNull);
}

// Characters the code page cannot hold arrive as '?' in plain text and as \u escapes in the JSON:
// a "C" locale thread on POSIX, code page 1252 under Wine.
TEST_F(Bridge, CharactersOutsideTheCodePageArriveAsQuestionMarksOrEscapes) {
  const bool windows = qv::platform::kPathSeparator == u'\\';
  if (windows && qv::test::TestCodePage() != 1252) GTEST_SKIP() << "needs code page 1252";
  std::vector<MsgRecord> records{Record(4, u"ok\u0e01\u0e02!")};
  // The locale is set on a thread of its own, leaving the test thread's code page as it was.
  std::thread worker([&] {
    if (!windows) {
      ASSERT_TRUE(qv::platform::UseCLocaleOnThisThread());
    }
    ASSERT_TRUE(Arrive(records, u"\u0e01a", u"t"));
  });
  // Joining first makes the worker's writes to the globals visible here. A failed ASSERT inside
  // the lambda leaves only the lambda, so the call count is checked before indexing.
  worker.join();
  ASSERT_EQ(gNewMsgCalls.size(), 1u);
  EXPECT_EQ(gNewMsgCalls[0].account, "?a");
  EXPECT_NE(gNewMsgCalls[0].json.find(R"("title":"ok\u0e01\u0e02!")"), std::string::npos)
      << gNewMsgCalls[0].json;
}

}  // namespace
