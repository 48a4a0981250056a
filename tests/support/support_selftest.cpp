// Checks of the test harness itself: the scripted center driven directly (without the library) and
// the JSON reader. Every integration test leans on both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

using scripted::Notification;
using scripted::Notify;
using scripted::Op;

class RecordingSink final : public IContentMsgNotify {
 public:
  bool QV_CALL OnNewContentArrived(const char16_t* account, const char16_t*,
                                   const MsgRecordArray* records) override {
    std::lock_guard lock(mu);
    ++newContent;
    lastAccount = account ? account : u"<null>";
    lastCount = records ? records->count : -1;
    lastThread = std::this_thread::get_id();
    return answer;
  }
  bool QV_CALL OnMsgStateChanged(int32_t id, const char16_t*, int32_t, int32_t) override {
    std::lock_guard lock(mu);
    ++stateChanged;
    lastId = id;
    lastThread = std::this_thread::get_id();
    return answer;
  }
  void QV_CALL OnAuxNotify(int32_t) override {}
  bool QV_CALL OnStateTextNotify(const char16_t*) override { return answer; }

  std::mutex mu;
  bool answer = true;
  int newContent = 0, stateChanged = 0, lastCount = 0, lastId = 0;
  std::u16string lastAccount;
  std::thread::id lastThread;
};

class ScriptedCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryFolder::Options options;
    options.load = false;  // the center alone
    lib_ = LibraryFolder::Create(options);
    ASSERT_NE(lib_, nullptr);
    control_ = lib_->control();
    ASSERT_NE(control_, nullptr);
    auto module = platform::LoadModule(lib_->File(platform::CenterFileName()));
    getCenter_ = reinterpret_cast<GetMsgCenterFn>(platform::FindSymbol(module, "GetMsgCenter"));
    release_ = reinterpret_cast<ReleaseCenterFn>(platform::FindSymbol(module, "ReleaseCenter"));
    ASSERT_NE(getCenter_, nullptr);
    ASSERT_NE(release_, nullptr);
    center_ = getCenter_(u"folder/");
    ASSERT_NE(center_, nullptr);
  }
  void TearDown() override {
    if (release_) release_();
    if (control_) control_->Reset();
  }

  std::unique_ptr<LibraryFolder> lib_;
  scripted::IScriptedControl* control_ = nullptr;
  GetMsgCenterFn getCenter_ = nullptr;
  ReleaseCenterFn release_ = nullptr;
  IMsgCenter* center_ = nullptr;
};

TEST_F(ScriptedCenterTest, RecordsArgumentsAndAnswersAsScripted) {
  control_->SetResult(Op::OpenReader, false);
  EXPECT_FALSE(center_->OpenReader(u"msgID=1;", 0, u""));
  IMsgService* service = center_->GetMsgService();
  ASSERT_NE(service, nullptr);
  control_->SetIntResult(Op::ModifyMsgState, 5);
  EXPECT_EQ(service->ModifyMsgState(u"acc", nullptr, u"p=1;"), 5);

  scripted::CountAnswer count;
  count.writeCount = false;
  control_->SetUnreadCount(count);
  int32_t n = 42;
  EXPECT_TRUE(service->GetUnreadMsgCount(u"x", &n, 0));
  EXPECT_EQ(n, 42);

  const auto calls = control_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].op, Op::GetMsgCenter);
  EXPECT_EQ(calls[0].text, u"folder/");
  EXPECT_EQ(calls[1].op, Op::OpenReader);
  EXPECT_FALSE(calls[1].extraNull);
  EXPECT_EQ(calls[1].extra, u"");
  EXPECT_EQ(calls[3].op, Op::ModifyMsgState);
  EXPECT_EQ(calls[3].account, u"acc");
  EXPECT_TRUE(calls[3].extraNull);
  EXPECT_EQ(calls[3].text, u"p=1;");
  EXPECT_EQ(calls[4].outIn, 42);

  control_->SetNullService(true);
  EXPECT_EQ(center_->GetMsgService(), nullptr);
}

TEST_F(ScriptedCenterTest, ListsArriveInAFreshMallocBlock) {
  IMsgService* service = center_->GetMsgService();
  struct Case {
    size_t records;
    int32_t capacity;
    int32_t wantCount, wantCapacity;
  } cases[] = {{0, 0, 0, 0}, {0, 3, 0, 3}, {2, 0, 2, 2}, {2, 5, 2, 5}};
  for (const Case& c : cases) {
    scripted::ListAnswer answer;
    for (size_t i = 0; i < c.records; ++i) {
      MsgRecord r;
      r.ID = static_cast<int32_t>(i + 1);
      r.title = u"t";
      answer.records.push_back(r);
    }
    answer.capacity = c.capacity;
    answer.total = 9;
    control_->SetList(Op::GetMsgList, answer);
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    EXPECT_TRUE(service->GetMsgList(u"p", &total, &array, 0));
    EXPECT_EQ(total, 9);
    EXPECT_EQ(array.count, c.wantCount);
    EXPECT_EQ(array.capacity, c.wantCapacity);
    EXPECT_EQ(array.records == nullptr, c.wantCapacity == 0);
    for (int32_t i = 0; i < array.count; ++i) {
      EXPECT_EQ(array.records[i].ID, i + 1);
      array.records[i].~MsgRecord();
    }
    std::free(array.records);
  }
}

TEST_F(ScriptedCenterTest, NotifiesFromItsOwnThreadUntilReleased) {
  RecordingSink sink;
  sink.answer = false;
  center_->RegisterMsgNotify(&sink);
  center_->RegisterStateNotify(&sink);

  Notification n;
  n.kind = Notify::NewContent;
  n.account = u"a";
  n.records.resize(2);
  auto fired = control_->Fire(n);
  EXPECT_TRUE(fired.delivered);
  EXPECT_EQ(fired.sinks, 1);
  EXPECT_FALSE(fired.answer);
  {
    std::lock_guard lock(sink.mu);
    EXPECT_EQ(sink.newContent, 1);
    EXPECT_EQ(sink.lastCount, 2);
    EXPECT_EQ(sink.lastAccount, u"a");
    EXPECT_NE(sink.lastThread, std::this_thread::get_id());
  }

  n.kind = Notify::StateChanged;
  n.id = 12;
  control_->StartContinuous(n);
  EXPECT_GE(control_->WaitContinuous(20), 20);
  release_();
  int seen = 0;
  {
    std::lock_guard lock(sink.mu);
    seen = sink.stateChanged;
    EXPECT_EQ(sink.lastId, 12);
  }
  EXPECT_GE(seen, 20);
  fired = control_->Fire(n);  // the sinks are forgotten with the release
  EXPECT_EQ(fired.sinks, 0);
  std::lock_guard lock(sink.mu);
  EXPECT_EQ(sink.stateChanged, seen);
}

TEST_F(ScriptedCenterTest, RemovedSinkIsNotNotified) {
  RecordingSink sink;
  center_->RegisterMsgNotify(&sink);
  center_->RemoveMsgNotify(&sink);
  Notification n;
  n.records.resize(1);
  EXPECT_EQ(control_->Fire(n).sinks, 0);
  n.sink = &sink;  // an explicit target is called regardless
  EXPECT_EQ(control_->Fire(n).sinks, 1);
}

// Both readers on one table: Parse takes the bytes of a string as they come (the host's code
// page), ParseUtf8 also requires UTF-8.
TEST(JsonReader, AcceptsAndRejects) {
  struct Case {
    const char* text;
    bool valid;      // Parse
    bool validUtf8;  // ParseUtf8
  } cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":"x"})", true, true},
      {R"([])", true, true},
      {R"( {"a" : -0.5e+3 } )", true, true},
      {R"("\"\\\/\b\f\n\r\t\u00e9")", true, true},
      {R"("\ud83d\ude00")", true, true},
      {R"({"a":1,})", false, false},
      {R"([1,])", false, false},
      {R"({"a":01})", false, false},
      {R"({"a":1}x)", false, false},
      {R"("\ud83d")", false, false},
      {R"("\ude00")", false, false},
      {R"("\x")", false, false},
      {"\"a\nb\"", false, false},
      {R"({a:1})", false, false},
      {R"("abc)", false, false},
      {"", false, false},
      {R"({"a":.5})", false, false},
      {"\"\xD6\xD0\"", true, false},  // code-page bytes pass as they are, but are not UTF-8
      {"\"\xE4\xB8\xAD\"", true, true},
      // The grammar has no limit on a number: beyond a double's range it is still JSON.
      {"[1e400,-1e999999,2]", true, true},
      {"{\"a\":123456789012345678901234567890e400}", true, true},
      {"[1e400.5]", false, false},
      {"[1e400x]", false, false},
      {"[1e]", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::IsValid(c.text), c.valid) << c.text;
    EXPECT_EQ(json::IsValidUtf8(c.text), c.validUtf8) << c.text;
  }
  // A raw zero byte ends nothing.
  EXPECT_FALSE(json::IsValid(std::string_view("[1]\0", 4)));
  EXPECT_FALSE(json::IsValidUtf8(std::string_view("[1]\0", 4)));
}

TEST(JsonReader, DecodesValuesInDocumentOrder) {
  auto doc = json::Parse(R"({"total":2,"msgList":[{"ID":-1,"t":"\u4e2d\ud83d\ude00\""}],"o":7})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Keys(), (std::vector<std::string>{"total", "msgList", "o"}));
  EXPECT_EQ((*doc)["total"].Int(), 2);
  const auto& entry = (*doc)["msgList"][0];
  EXPECT_EQ(entry["ID"].Int(), -1);
  EXPECT_EQ(entry["t"].string, Utf8(u"\u4e2d\U0001F600\""));
  EXPECT_TRUE((*doc)["o"].IsNumber());
  EXPECT_EQ((*doc)["o"].number, "7");
  EXPECT_EQ(doc->Find("missing"), nullptr);
  EXPECT_THROW((*doc)["missing"], std::out_of_range);
  auto zero = json::Parse("[\"a\\u0000b\", \"\xD6\xD0\"]");
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)[0].string, std::string("a\0b", 3));
  EXPECT_EQ((*zero)[1].string, "\xD6\xD0");
}

TEST(JsonReader, GivesNumbersBackAsWritten) {
  auto doc = json::ParseUtf8("[1e400,2,-0.5,9223372036854775807,9223372036854775808]");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)[0].number, "1e400");
  EXPECT_EQ((*doc)[0].IntIf(), std::nullopt);
  EXPECT_EQ((*doc)[1].IntIf(), 2);
  EXPECT_EQ((*doc)[2].IntIf(), std::nullopt);
  EXPECT_THROW((*doc)[2].Int(), std::invalid_argument);
  EXPECT_EQ((*doc)[3].Int(), INT64_MAX);
  EXPECT_EQ((*doc)[4].IntIf(), std::nullopt);
}

TEST(TextHelpers, RoundTripUtf8) {
  const std::u16string text = u"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(U16(Utf8(text)), text);
  EXPECT_EQ(Utf8(text), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace qv::test
