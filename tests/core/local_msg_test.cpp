// AddLocalMsg through the real library and the scripted center: the checks that come first, the
// one-entry JSON for the host, the ID written back, the notice for the center, the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "key_checks.h"
#include "query_support.h"

namespace qv::test {
namespace {

using scripted::AddLocalAnswer;
using scripted::Op;

// The host's parameter text in a writable buffer of the size the library assumes.
struct ParamBuffer {
  // The 0x5A filling makes stray writes visible behind the text. The copy includes the terminating
  // zero and has no bound of its own, so the text must be shorter than QV_ADDLOCAL_BUFFER_SIZE.
  explicit ParamBuffer(const std::string& text) : bytes(QV_ADDLOCAL_BUFFER_SIZE, '\x5a') {
    std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
  }
  char* data() { return bytes.data(); }
  // Reads up to the first zero, as a host would; remains of the old text behind it do not show
  // here. Tests that need the whole buffer compare bytes instead.
  std::string Text() const { return std::string(bytes.data()); }
  std::vector<char> bytes;
};

// The returned id and the record's own ID of 42 differ on purpose. The JSON must show 42, while
// the buffer, the notice and the log must show id, so a mix-up of the two fails.
AddLocalAnswer Stored(int32_t id) {
  AddLocalAnswer answer;
  answer.id = id;
  MsgRecord& r = answer.record;
  r.ID = 42;
  r.bizCode = u"B01";
  r.title = u"Local \"one\"";
  r.bizName = u"not in the json";
  r.publishDate = u"2024-03-04 05:06:07";
  r.validStartDate = u"2024-03-01 00:00:00";
  r.validEndDate = u"2024-04-01 00:00:00";
  r.appointment = u"never written";
  r.origin = u"2";
  return answer;
}

using AddLocalMsgTest = LibraryTest;

TEST_F(AddLocalMsgTest, EmptyPointerOrTextGivesMinusOneAndCreatesNothing) {
  EXPECT_EQ(api().AddLocalMsg(nullptr), -1);
  char empty[4] = "";
  EXPECT_EQ(api().AddLocalMsg(empty), -1);
  EXPECT_TRUE(center().Calls().empty());  // no GetMsgCenter: no adapter
  EXPECT_EQ(lib().ReadLog(), "");
}

class AddLocalRejectTest : public LibraryTest,
                           public ::testing::WithParamInterface<KeyCheckCase> {};

TEST_P(AddLocalRejectTest, RejectedKeyStoresNothingAndLeavesBuffer) {
  // This call builds the adapter beforehand, so the rejection is tested with a working center and
  // a callback that could fire. Its own center calls are then cleared.
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  center().ClearCalls();
  center().SetAddLocal(Stored(5));
  ParamBuffer buffer(*GetParam().params);
  // Keeps the entire buffer, filling included, so that a write behind the terminator is noticed
  // too.
  const std::vector<char> before = buffer.bytes;
  EXPECT_EQ(api().AddLocalMsg(buffer.data()), 1);
  EXPECT_EQ(buffer.bytes, before);
  // Both places are checked: nothing stored at the service, and no notice to the center about a
  // message that does not exist.
  EXPECT_EQ(center().CountOf(Op::ServiceAddLocalMsg), 0);
  EXPECT_EQ(center().CountOf(Op::CenterAddLocalMsg), 0);
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
  EXPECT_TRUE(LogMessages(lib(), "CQuenvar::AddLocalMsg").empty());
  EXPECT_TRUE(LogMessages(lib(), "AddLocalMsg").empty());
}

TEST_F(AddLocalMsgTest, RejectedKeyAsFirstCallCreatesNoAdapter) {
  // The text lacks taxpayerNo. The key check comes before the adapter is needed, so a rejected
  // first call leaves the center unloaded.
  ParamBuffer buffer("personAccount=acc;title=x;");
  EXPECT_EQ(api().AddLocalMsg(buffer.data()), 1);
  EXPECT_TRUE(center().Calls().empty());
}

// The rows of the key-check table (tests/support/key_checks.h) this export rejects with 1.
INSTANTIATE_TEST_SUITE_P(Keys, AddLocalRejectTest,
                         ::testing::ValuesIn(KeyCheckCasesOf(Export::AddLocalMsg, true)),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AddLocalMsgTest, DeliversOneEntryWritesIdBackAndNotifiesCenter) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(2));
  center().ClearCalls();
  // A negative ID shows that the sign survives in the written text, the notice and the log.
  center().SetAddLocal(Stored(-7));
  const std::string params = "personAccount=acc9;taxpayerNo=T1;title=x;token=SECRET-LOCAL;";
  ParamBuffer buffer(params);
  ASSERT_EQ(api().AddLocalMsg(buffer.data()), 0);

  // The service got the whole text, an ID of 0 and an initialised record.
  const auto stored = center().CallsOf(Op::ServiceAddLocalMsg);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, U16(params));
  EXPECT_TRUE(stored[0].outPresent);
  EXPECT_EQ(stored[0].outIn, 0);
  EXPECT_TRUE(stored[0].out2Present);

  // The host's callback, on this thread, with account, taxpayer number and the JSON.
  const auto events = HostCallbacks::NewMsgs();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].slot, 2);
  EXPECT_EQ(events[0].account, "acc9");
  EXPECT_EQ(events[0].taxpayerNo, "T1");
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[0].json,
            R"({"total":1,"msgList":[{"ID":42,"bizCode":"B01","title":"Local \"one\"",)"
            R"("publishDate":"2024-03-04 05:06:07","validStartDate":"2024-03-01 00:00:00",)"
            R"("validEndDate":"2024-04-01 00:00:00","appointment":"","origin":"2"}]})");
  EXPECT_TRUE(json::IsValid(events[0].json));

  // The ID written back over the host's text, zero-terminated.
  EXPECT_EQ(buffer.Text(), "msgID=-7");

  // The notice: the text as converted on entry, ';', the msgID pair, ';'.
  const auto notices = center().CallsOf(Op::CenterAddLocalMsg);
  ASSERT_EQ(notices.size(), 1u);
  // The separator is added without looking at the end of the text. As the host's text already ends
  // in ';', the notice holds ";;" before msgID.
  EXPECT_EQ(notices[0].text, U16(params + ";msgID=-7;"));

  // Order: stored, then the notice.
  const auto calls = center().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, Op::GetMsgService);
  EXPECT_EQ(calls[1].op, Op::ServiceAddLocalMsg);
  EXPECT_EQ(calls[2].op, Op::CenterAddLocalMsg);

  const auto entry = LogMessages(lib(), "CQuenvar::AddLocalMsg");
  ASSERT_EQ(entry.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // stops at "token=" because the value behind it is masked.
  EXPECT_EQ(entry[0].rfind("addLocalMsg=personAccount=acc9;taxpayerNo=T1;title=x;token=", 0), 0u)
      << entry[0];
  EXPECT_EQ(LogMessages(lib(), "AddLocalMsg"), (std::vector<std::string>{"消息ID=-7"}));
  // Searches the whole log, not just this export's lines, for the token.
  EXPECT_EQ(lib().ReadLog().find("SECRET-LOCAL"), std::string::npos);
}

struct NoticeCase {
  const char* params;
  const char* notice;  // what IMsgCenter::AddLocalMsg receives for ID 31
};

// Only the notice has bizType replaced by bizCode, as plain text and with case respected:
// "xbizTypey" becomes "xbizCodey", while "BizType" and "bizTyp" stay. Key and value are not told
// apart.
TEST_F(AddLocalMsgTest, NoticeTextAndBizTypeReplacement) {
  const NoticeCase cases[] = {
      {"taxpayerNo=T;personAccount=a;", "taxpayerNo=T;personAccount=a;;msgID=31;"},
      {"taxpayerNo=T;personAccount=a;x=1", "taxpayerNo=T;personAccount=a;x=1;msgID=31;"},
      {"taxpayerNo=T;personAccount=a;bizType=7;",
       "taxpayerNo=T;personAccount=a;bizCode=7;;msgID=31;"},
      // Every occurrence, values included, without overlap.
      {"bizType=bizTypebizType;taxpayerNo=T;personAccount=a;memo=xbizTypey",
       "bizCode=bizCodebizCode;taxpayerNo=T;personAccount=a;memo=xbizCodey;msgID=31;"},
      {"taxpayerNo=T;personAccount=a;BizType=1;bizTyp=2;",
       "taxpayerNo=T;personAccount=a;BizType=1;bizTyp=2;;msgID=31;"},
  };
  center().SetAddLocal(Stored(31));
  for (const NoticeCase& c : cases) {
    center().ClearCalls();
    // Each case needs its own buffer, because a successful call overwrites the parameters with the
    // ID.
    ParamBuffer buffer(c.params);
    ASSERT_EQ(api().AddLocalMsg(buffer.data()), 0) << c.params;
    const auto stored = center().CallsOf(Op::ServiceAddLocalMsg);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, U16(c.params));  // the service got the host's text as written
    const auto notices = center().CallsOf(Op::CenterAddLocalMsg);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(Utf8(notices[0].text), c.notice);
    EXPECT_EQ(buffer.Text(), "msgID=31");
  }
  // The log keeps bizType as the host wrote it.
  const auto lines = LogMessages(lib(), "CQuenvar::AddLocalMsg");
  ASSERT_EQ(lines.size(), std::size(cases));
  // Index 2 is the third case, the first one with bizType in it; the replacement must not reach
  // the text that is logged.
  EXPECT_EQ(lines[2], "addLocalMsg=taxpayerNo=T;personAccount=a;bizType=7;");
}

TEST_F(AddLocalMsgTest, NoCallbackRegisteredStillSucceeds) {
  // The callback is optional. Without one the ID is still written back and the center still gets
  // its notice.
  center().SetAddLocal(Stored(1234567));
  ParamBuffer buffer("taxpayerNo=T;personAccount=a;");
  EXPECT_EQ(api().AddLocalMsg(buffer.data()), 0);
  EXPECT_EQ(buffer.Text(), "msgID=1234567");
  EXPECT_EQ(center().CountOf(Op::CenterAddLocalMsg), 1);
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
}

// An ID of -1 is not treated as a failure or as an empty list: the entry is written with total 1,
// and text fields that were not set appear as "".
TEST_F(AddLocalMsgTest, CallbackKeepsTheGeneralFormForIdMinusOne) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  AddLocalAnswer answer;
  answer.id = -1;
  answer.record.ID = -1;
  center().SetAddLocal(answer);
  ParamBuffer buffer("taxpayerNo=T;personAccount=a;");
  ASSERT_EQ(api().AddLocalMsg(buffer.data()), 0);
  const auto events = HostCallbacks::NewMsgs();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].json,
            R"({"total":1,"msgList":[{"ID":-1,"bizCode":"","title":"","publishDate":"",)"
            R"("validStartDate":"","validEndDate":"","appointment":"","origin":""}]})");
  EXPECT_EQ(buffer.Text(), "msgID=-1");
}

TEST_F(AddLocalMsgTest, RefusalOrNoServiceGivesTwoAndLeavesBuffer) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  // Two causes with one result: first the service refuses, then there is no service to ask. The
  // call counts below tell them apart, 1 against 0.
  for (bool nullService : {false, true}) {
    center().ClearCalls();
    AddLocalAnswer answer = Stored(3);
    // The answer still carries an ID and a full record. The library has to go by the result alone
    // and deliver none of it.
    answer.result = false;
    center().SetAddLocal(answer);
    center().SetNullService(nullService);
    ParamBuffer buffer("taxpayerNo=T;personAccount=a;");
    const std::vector<char> before = buffer.bytes;
    EXPECT_EQ(api().AddLocalMsg(buffer.data()), 2);
    EXPECT_EQ(buffer.bytes, before);
    EXPECT_EQ(center().CountOf(Op::ServiceAddLocalMsg), nullService ? 0 : 1);
    EXPECT_EQ(center().CountOf(Op::CenterAddLocalMsg), 0);
  }
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
  // The entry line is written in both rounds, before the outcome is known; the line with the ID
  // follows only on success.
  EXPECT_EQ(LogMessages(lib(), "CQuenvar::AddLocalMsg").size(), 2u);
  EXPECT_TRUE(LogMessages(lib(), "AddLocalMsg").empty());
}

}  // namespace
}  // namespace qv::test
