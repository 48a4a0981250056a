// The bundled center, driven through the real library exactly as a host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundled_folder.h"

namespace qv::test {
namespace {

// Tests a message center through the library's exported calls, with a text feed as the center's
// input. A test builds feed lines, hands them to Open, triggers loading, and then checks return
// codes, list documents, the log and what two host callbacks recorded. The callbacks write into
// one process-wide recorder guarded by a mutex, and they may run on the test's thread or on the
// center's. Notifications are asynchronous, so a test calls Barrier or WaitUntil before it counts
// them. TearDown releases the library first and empties the recorder afterwards, because the
// recorder outlives the fixture.
constexpr char kTaxpayer[] = "91440300MA5TEST001";
constexpr char kAccount[] = "alice";
// The parameters that name alice's account, as the list and count exports want them.
const std::string kAlice =
    std::string("taxpayerNo=") + kTaxpayer + ";personAccount=" + kAccount + ";token=t0k3n;";

// ---- What the host's callbacks saw ----

struct NewMsg {
  std::string account, taxpayerNo, json;
  // True when the callback ran on the thread that called Open. It separates the library's
  // synchronous echoes from notifications sent by the center's own thread.
  bool onCallerThread = false;
};
struct StateMsg {
  std::string text;
  bool onCallerThread = false;
};

// The mutex guards both vectors. The caller id is written without it, which works because Open
// sets it before registering any callback. The in-flight count is atomic so that it can be read
// without the lock.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id caller;
  std::vector<NewMsg> news;
  std::vector<StateMsg> states;
  std::atomic<int> inFlight{0};
};

// The callbacks take no user-data argument, so this function-local static is how they and the
// fixture reach the same recorder. It keeps its contents from one test to the next until TearDown
// clears them.
Recorder& Rec() {
  static Recorder r;
  return r;
}

void QV_CALL OnNew(const char* account, const char* taxpayerNo, const char* json) {
  Recorder& r = Rec();
  // Raised before the lock is requested and lowered as the last step, so a callback still waiting
  // for the mutex already counts as running. The release test depends on this.
  ++r.inFlight;
  {
    std::lock_guard lock(r.mu);
    // Null pointers are stored as empty strings, and the text is copied, so a record does not
    // depend on the library's pointers after the callback returns.
    r.news.push_back({account ? account : "", taxpayerNo ? taxpayerNo : "", json ? json : "",
                      std::this_thread::get_id() == r.caller});
  }
  // Notifying after the inner scope has dropped the lock lets the woken waiter take the mutex at
  // once.
  r.cv.notify_all();
  --r.inFlight;
}

void QV_CALL OnState(const char* text) {
  Recorder& r = Rec();
  ++r.inFlight;
  {
    std::lock_guard lock(r.mu);
    r.states.push_back({text ? text : "", std::this_thread::get_id() == r.caller});
  }
  r.cv.notify_all();
  --r.inFlight;
}

// ---- Feed lines ----

std::string Msg(const std::string& area, const std::string& taxpayer, const std::string& account,
                int id, const std::string& rest) {
  // The rest is appended unescaped, so it can carry several fields of its own: Msg("1", "tp",
  // "bob", 4, "B|T") gives "msg|1|tp|bob|4|B|T" and a newline.
  return "msg|" + area + "|" + taxpayer + "|" + account + "|" + std::to_string(id) + "|" + rest +
         "\n";
}

// alice's message `id` in `area`, published on day `day` of March.
std::string Alice(const std::string& area, int id, int day, const std::string& dataType = "notice",
                  int isRead = 0) {
  char date[32];
  // The day is padded to two digits, so day 3 becomes "2024-03-03 09:00:00" and dates also sort
  // correctly as text. The 19 characters and the terminator fit the buffer.
  std::snprintf(date, sizeof date, "2024-03-%02d 09:00:00", day);
  // This fills the longest message line the tests expect to be accepted, 17 fields counting the
  // leading "msg" and the empty one after the last bar. Message 2 gets the business code BIZ2 and
  // the title "Title 2".
  return Msg(area, kTaxpayer, kAccount, id,
             "BIZ" + std::to_string(id) + "|Title " + std::to_string(id) + "|Biz|" + date +
                 "|2024-03-01|2024-12-31|1|1|" + dataType + "|" + std::to_string(isRead) + "|0|");
}

class BundledCenterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Release runs before the recorder's lock is taken. A callback needs that same mutex to
    // finish, so holding it while Release waits for callbacks would deadlock. The null check
    // covers a test whose Open produced no library.
    if (lib_ != nullptr && lib_->loaded()) api().Release();
    Recorder& r = Rec();
    std::lock_guard lock(r.mu);
    r.news.clear();
    r.states.clear();
  }

  void Open(const std::string& feed) {
    // Must precede the registrations below, since the callbacks compare their own thread id with
    // this value.
    Rec().caller = std::this_thread::get_id();
    lib_ = BundledFolder(feed);
    ASSERT_NE(lib_, nullptr);
    api().RegisterNewMsgCallBack(&OnNew);
    api().RegisterStateCallBack(&OnState);
  }

  // Dereferences the library pointer, so it may be used only after Open has succeeded.
  const QuenvarApi& api() const { return lib_->api(); }

  // Waits (a hang guard, not a timing) until `pred` holds over the recorder.
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    Recorder& r = Rec();
    std::unique_lock lock(r.mu);
    // The predicate is tested before the first sleep, so a notification that has already arrived
    // is not missed. It runs with the mutex held and must read the recorder it is given; calling
    // CenterNews or CenterStates from it would lock the same mutex twice. The result is false if
    // the predicate still fails after the timeout.
    return r.cv.wait_for(lock, std::chrono::seconds(60), [&] { return pred(r); });
  }

  // Returns a copy made under the lock, so a test can index it while further callbacks arrive.
  std::vector<NewMsg> CenterNews() {
    std::lock_guard lock(Rec().mu);
    std::vector<NewMsg> out;
    for (const NewMsg& m : Rec().news) {
      if (!m.onCallerThread) out.push_back(m);
    }
    return out;
  }
  // The filter looks for an empty business code in the JSON text, so a state report for any other
  // message without a code is dropped as well. Tests that check states here use messages with
  // codes such as BIZ2.
  std::vector<std::string> CenterStates() {
    std::lock_guard lock(Rec().mu);
    std::vector<std::string> out;
    for (const StateMsg& s : Rec().states) {
      // Barrier messages have no business code.
      if (!s.onCallerThread && s.text.find("\"BizCode\":\"\"") == std::string::npos) {
        out.push_back(s.text);
      }
    }
    return out;
  }

  // Everything the center queued before this call has been delivered when it returns: the
  // center's notifications leave in order, and this one goes last.
  void Barrier() {
    // AddLocalMsg uses this buffer for input and output, so it has the full size the export asks
    // for and not just room for the parameters.
    char params[QV_ADDLOCAL_BUFFER_SIZE];
    std::snprintf(params, sizeof params, "taxpayerNo=barrier;personAccount=barrier;title=b;");
    ASSERT_EQ(api().AddLocalMsg(params), 0);
    // On success the buffer holds the new ID behind a six-character prefix, the length of
    // "msgID=".
    const std::string id = std::string(params).substr(6);
    // The trailing comma makes the match exact: searching for ID 5 does not hit a report about ID
    // 50.
    const std::string expect = "\"ID\":" + id + ",";
    // Marking the new message read makes the center queue a state report, which is the
    // notification waited for below. The separate "barrier" account keeps these messages out of
    // the lists and unread counts of the accounts under test.
    ASSERT_EQ(api().ModifyMsgState(nullptr, "barrier", ("msgID=" + id + ";isRead=1;").c_str()), 0);
    ASSERT_TRUE(WaitUntil([&](Recorder& r) {
      for (const StateMsg& s : r.states) {
        if (!s.onCallerThread && s.text.find(expect) != std::string::npos) return true;
      }
      return false;
    }));
  }

  int32_t Unread(const std::string& params = kAlice) {
    // Starting at -1 makes a count that was not written distinguishable from a real zero.
    int32_t count = -1;
    EXPECT_EQ(api().GetUnreadMsgCount(params.c_str(), &count), 0);
    return count;
  }

  // GetMsgList's document, parsed; `code` receives the result.
  std::optional<json::Value> List(const std::string& params, int32_t* code = nullptr) {
    // Refilling with zeros before the call keeps text from an earlier call from being parsed as
    // this answer. The buffer is a member so that a test can still inspect the raw text
    // afterwards.
    buffer_.assign(QV_RESULT_BUFFER_SIZE, '\0');
    const int32_t result = api().GetMsgList(params.c_str(), buffer_.data());
    if (code != nullptr) *code = result;
    // A failed call, an empty text and unparsable JSON all come back as nullopt. A caller that
    // must tell them apart passes a code pointer or looks at the buffer.
    if (result != 0 || buffer_[0] == '\0') return std::nullopt;
    return json::Parse(buffer_.data());
  }

  std::vector<int64_t> Ids(const json::Value& doc) {
    std::vector<int64_t> ids;
    for (const json::Value& m : doc["msgList"].array) ids.push_back(m["ID"].Int());
    return ids;
  }

  std::unique_ptr<LibraryFolder> lib_;
  std::string buffer_;
};

// ---- Loading the feed ----

TEST_F(BundledCenterTest, LoadsTheAreaFromTheFeedAndReportsNewMessagesFromItsThread) {
  std::string feed = "# two areas\n";
  // For area 440300 alice should get 11 and 12 from here plus 14 and 15 below, where 14 has the
  // area "*". Message 13 belongs to the other area and must stay out of the first load.
  feed += Alice("440300", 11, 1) + Alice("440300", 12, 2) + Alice("110000", 13, 3);
  feed += Msg("440300", "91761201PY4UDAQ351", "bob", 21, "B1|Bob's first|Biz|2024-03-01 08:00:00");
  feed += Msg("*", kTaxpayer, kAccount, 14, "ALL|For every area|Biz|2024-03-04 08:00:00");
  feed += Msg("440300", kTaxpayer, kAccount, 15,
              "CN|" + Utf8(U16("\xE5\x8A\x9E\xE7\xA8\x8E\xE6\x8C\x87\xE5\x8D\x97")) +
                  "|Biz|2024-03-05 08:00:00");
  Open(feed);
  // Opening the library does not load the feed's messages; that waits for TriggerGetData.
  EXPECT_EQ(Unread(), 0);

  api().TriggerGetData("areaCode=440300;");
  ASSERT_TRUE(WaitUntil([](Recorder& r) { return r.news.size() >= 2; }));
  // Two notifications have arrived by now; the barrier makes a surplus third one show up before
  // the count is checked.
  Barrier();
  // One notification per account, from the center's thread, with the area's new messages only.
  const std::vector<NewMsg> news = CenterNews();
  // Fatal on mismatch because the elements are indexed right after.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0].account, kAccount);
  EXPECT_EQ(news[0].taxpayerNo, kTaxpayer);
  const auto alice = json::Parse(news[0].json);
  ASSERT_TRUE(alice.has_value()) << news[0].json;
  EXPECT_EQ((*alice)["total"].Int(), 4);
  std::vector<int64_t> ids;
  for (const json::Value& m : (*alice)["msgList"].array) ids.push_back(m["ID"].Int());
  EXPECT_EQ(ids, (std::vector<int64_t>{11, 12, 14, 15}));
  // In the host's code page where it holds the title (936, UTF-8), else as \u escapes (1252).
  const std::string title = "\xE5\x8A\x9E\xE7\xA8\x8E\xE6\x8C\x87\xE5\x8D\x97";
  EXPECT_EQ((*alice)["msgList"][3]["title"].string,
            TestCodePage() == 1252 ? title : Narrow(U16(title)));
  EXPECT_EQ(news[1].account, "bob");
  EXPECT_EQ(Unread(), 4);

  // Loading the same area again reports nothing; another area brings its own messages.
  api().TriggerGetData("areaCode=440300;");
  Barrier();
  EXPECT_EQ(CenterNews().size(), 2u);
  api().TriggerGetData("areaCode=110000;");
  Barrier();
  ASSERT_EQ(CenterNews().size(), 3u);
  EXPECT_NE(CenterNews()[2].json.find("\"ID\":13,"), std::string::npos);
  // Four from the first area plus message 13. The "*" message 14 fits both areas but is counted
  // once.
  EXPECT_EQ(Unread(), 5);
}

TEST_F(BundledCenterTest, MalformedFeedLinesAreSkippedAndLoggedWithTheirNumbers) {
  const std::string feed =
      Alice("1", 1, 1) +                                        // 1 good
      "msg|1|tp|alice\n" +                                      // 2 too few fields
      "note|1|tp|alice|2|B|T\n" +                               // 3 unknown type
      Msg("1", kTaxpayer, kAccount, 0, "B|zero id") +           // 4 ID 0
      "msg|1|tp|alice|x7|B|T\n" +                               // 5 ID not a number
      "msg|1|tp|alice|8|B|T|n|d|s|e|o|l|t|2|0\n" +              // 6 isRead 2
      "msg|1|tp|alice|9|B|bad \\q escape\n" +                   // 7 unknown escape
      "msg|1|tp||10|B|no account\n" +                           // 8 empty account
      Alice("1", 1, 2) +                                        // 9 duplicate ID
      "msg|1|tp|alice|11|B|\xC3\x28 broken\n" +                 // 10 invalid UTF-8
      "ad|1|SOFT|1\n" +                                         // 11 ad with 3 fields
      "msg|1|tp|alice|12|B|T|1|2|3|4|5|6|7|0|0|appt|extra\n" +  // 12 too many fields
      "   # an indented comment\n"                              // 13
      "\n" +                                                    // 14
      Msg("1", kTaxpayer, kAccount, 3, "B|pipe \\| and \\\\ kept|Biz|2024-03-09 00:00:00") +  // 15
      "msg|1|" +
      kTaxpayer + "|" + kAccount + "|4|B|last line, no newline";  // 16
  Open(feed);
  api().TriggerGetData("areaCode=1;");
  Barrier();
  const std::vector<NewMsg> news = CenterNews();
  ASSERT_EQ(news.size(), 1u);
  const auto doc = json::Parse(news[0].json);
  ASSERT_TRUE(doc.has_value()) << news[0].json;
  std::vector<int64_t> ids;
  for (const json::Value& m : (*doc)["msgList"].array) ids.push_back(m["ID"].Int());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4}));
  // The feed text holds a backslash before the bar and a doubled backslash; reading it removes one
  // level of escaping, so the bar does not split the title.
  EXPECT_EQ((*doc)["msgList"][1]["title"].string, "pipe | and \\ kept");

  // A missing log reads as empty text, so the loop below reports the absent lines as failures.
  const std::string log = ReadFile(lib_->File(u"Halvorne.log")).value_or("");
  for (int line : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
    EXPECT_NE(log.find("Halvorne.feed line " + std::to_string(line) + " skipped: "),
              std::string::npos)
        << "line " << line << " not reported in\n"
        << log;
  }
  for (int line : {1, 13, 14, 15, 16}) {
    EXPECT_EQ(log.find("Halvorne.feed line " + std::to_string(line) + " skipped"),
              std::string::npos)
        << "line " << line;
  }
}

// ---- Lists ----

TEST_F(BundledCenterTest, GetMsgListPagesTheWholeListNewestFirstWithItsTotal) {
  std::string feed;
  // The index sets both ID and day, so the newest message also has the highest ID.
  for (int i = 1; i <= 25; ++i) feed += Alice("1", 100 + i, i);  // ID 125 is the newest
  // Shares alice's account name under another taxpayer; the totals of 25 below show that both
  // values select the list.
  feed += Msg("1", "other-taxpayer", kAccount, 900, "B|same person, other taxpayer");
  Open(feed);
  api().TriggerGetData("areaCode=1;");
  Barrier();

  struct Case {
    int pageNo, pageSize;
    std::vector<int64_t> ids;
  };
  // Page 3 of size 10 skips 20 of the 25 messages and leaves 105 to 101, as does page 2 of size
  // 20. Page 4 of size 10 would skip 30: its list is empty, but the document and its total of 25
  // are still expected.
  const Case cases[] = {
      {1, 3, {125, 124, 123}},
      {3, 10, {105, 104, 103, 102, 101}},
      {2, 20, {105, 104, 103, 102, 101}},
      {4, 10, {}},
      {1, 100, {}},  // filled below: all 25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pageNo " + std::to_string(c.pageNo) + " pageSize " + std::to_string(c.pageSize));
    const auto doc = List("pageNo=" + std::to_string(c.pageNo) +
                          ";pageSize=" + std::to_string(c.pageSize) + ";" + kAlice);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["total"].Int(), 25);
    if (c.pageSize == 100) {
      EXPECT_EQ(Ids(*doc).size(), 25u);
      EXPECT_EQ(Ids(*doc).front(), 125);
    } else {
      EXPECT_EQ(Ids(*doc), c.ids);
    }
  }

  // GetLatestMsgList: the newest `count` of one data type, or of all.
  std::string latest(QV_RESULT_BUFFER_SIZE, '\0');
  ASSERT_EQ(api().GetLatestMsgList((kAlice + "count=2;processType=all;").c_str(), latest.data()),
            0);
  // Passing c_str() ends the text at the first zero, leaving out the unused rest of the buffer.
  auto doc = json::Parse(latest.c_str());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(Ids(*doc), (std::vector<int64_t>{125, 124}));
  // Here the total is the number of messages returned, not the 25 the account holds.
  EXPECT_EQ((*doc)["total"].Int(), 2);
  latest.assign(QV_RESULT_BUFFER_SIZE, '\0');
  ASSERT_EQ(api().GetLatestMsgList((kAlice + "count=5;processType=policy;").c_str(), latest.data()),
            0);
  EXPECT_EQ(latest[0], '\0') << "no policy message: an empty text";
}

// ---- State, reminders, deletion ----

TEST_F(BundledCenterTest, StateChangesMoveTheUnreadCountAndAreReportedFromTheCenterThread) {
  // Message 3 arrives already read, so only 1 and 2 count as unread.
  Open(Alice("1", 1, 1) + Alice("1", 2, 2) + Alice("1", 3, 3, "notice", 1));
  api().TriggerGetData("areaCode=1;");
  Barrier();
  ASSERT_EQ(Unread(), 2);

  ASSERT_EQ(api().ModifyMsgState(nullptr, kAccount, "msgID=2;isRead=1;"), 0);
  Barrier();
  EXPECT_EQ(Unread(), 1);
  // The library's echo on the calling thread, the center's report from its own.
  {
    // The lock lives in its own block because CenterStates below takes the same mutex.
    std::lock_guard lock(Rec().mu);
    bool echo = false;
    for (const StateMsg& s : Rec().states)
      echo |= s.onCallerThread && s.text == "msgID=2;isRead=1;";
    EXPECT_TRUE(echo);
  }
  std::vector<std::string> states = CenterStates();
  ASSERT_GE(states.size(), 1u);
  EXPECT_EQ(states[0], "[{\"ID\":2,\"BizCode\":\"BIZ2\",\"State\":1,\"StateType\":1}]");

  // Handled is the second state type; setting a state it already has reports nothing.
  ASSERT_EQ(api().ModifyMsgState(nullptr, kAccount, "msgID=2;isRead=1;isHandle=1;"), 0);
  Barrier();
  states = CenterStates();
  // The call repeated isRead=1 for a message already read, so the handled report must appear once
  // and the read report must not gain a second copy.
  EXPECT_EQ(std::count(states.begin(), states.end(),
                       "[{\"ID\":2,\"BizCode\":\"BIZ2\",\"State\":1,\"StateType\":2}]"),
            1);
  EXPECT_EQ(std::count(states.begin(), states.end(),
                       "[{\"ID\":2,\"BizCode\":\"BIZ2\",\"State\":1,\"StateType\":1}]"),
            1);

  // The account may also be given as parameter text; isRead=0 makes a message unread again.
  const std::string account = std::string("taxpayerNo=") + kTaxpayer + ";personAccount=alice;";
  ASSERT_EQ(api().ModifyMsgState(nullptr, account.c_str(), "msgID=3;isRead=0;"), 0);
  EXPECT_EQ(Unread(), 2);

  // The center's own codes pass through the library unchanged.
  struct Case {
    const char* account;
    const char* params;
    int32_t code;
  };
  // Code 3 stands for a missing or non-numeric ID, 4 for a missing or out-of-range state, and 5
  // for a message the account does not have. Message 1 exists, but mallory does not own it.
  const Case refused[] = {
      {kAccount, "msgID=abc;isRead=1;", 3},
      {kAccount, "isRead=1;", 3},
      {kAccount, "msgID=1;", 4},
      {kAccount, "msgID=1;isRead=2;", 4},
      {kAccount, "msgID=99;isRead=1;", 5},
      {"mallory", "msgID=1;isRead=1;", 5},
      {kAccount, "", 1},  // the library's own check
  };
  for (const Case& c : refused) {
    EXPECT_EQ(api().ModifyMsgState(nullptr, c.account, c.params), c.code) << c.params;
  }
  EXPECT_EQ(Unread(), 2);

  // Opening the reader marks a message read.
  EXPECT_EQ(api().OpenReader("msgID=1;bizCode=BIZ1;"), 0);
  // The ID alone is not enough: the business code must belong to the same message.
  EXPECT_EQ(api().OpenReader("msgID=1;bizCode=OTHER;"), 2);
  EXPECT_EQ(api().OpenReader("msgID=77;bizCode=BIZ1;"), 2);
  // Messages 1 and 3 were unread; the one successful OpenReader call took away message 1.
  EXPECT_EQ(Unread(), 1);

  EXPECT_EQ(api().SetContentRemind((kAlice + "msgID=1;needRemind=1;").c_str()), 0);
  EXPECT_EQ(api().SetContentRemind((kAlice + "msgID=77;needRemind=0;").c_str()), 2);
}

TEST_F(BundledCenterTest, DeletedMessagesLeaveTheListAndDoNotComeBackFromTheFeed) {
  Open(Alice("1", 1, 1) + Alice("1", 2, 2) + Alice("1", 3, 3) +
       Msg("1", kTaxpayer, "bob", 4, "B|bob's"));
  api().TriggerGetData("areaCode=1;");
  Barrier();

  EXPECT_EQ(api().DeleteContentMsg((kAlice + "msgID=2;").c_str()), 0);
  EXPECT_EQ(api().DeleteContentMsg((kAlice + "msgID=2;").c_str()), 2) << "already gone";
  EXPECT_EQ(api().DeleteContentMsg((kAlice + "msgID=4;").c_str()), 2) << "bob's, not alice's";
  EXPECT_EQ(api().DeleteContentMsg(kAlice.c_str()), 2) << "no msgID";
  auto doc = List("pageNo=1;pageSize=10;" + kAlice);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(Ids(*doc), (std::vector<int64_t>{3, 1}));
  EXPECT_EQ((*doc)["total"].Int(), 2);
  EXPECT_EQ(Unread(), 2);

  api().TriggerGetData("areaCode=1;");
  Barrier();
  // The two are alice's and bob's notifications from the first load, so the second load added
  // none.
  EXPECT_EQ(CenterNews().size(), 2u) << "a deleted feed message is not new again";

  EXPECT_EQ(api().DeleteAllMsg("token=x;"), 2) << "no account named";
  EXPECT_EQ(api().DeleteAllMsg(kAlice.c_str()), 0);
  // A start value other than zero proves that the code was set, since an empty list and a failed
  // call both return nullopt.
  int32_t code = -1;
  EXPECT_FALSE(List("pageNo=1;pageSize=10;" + kAlice, &code).has_value());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(buffer_[0], '\0') << "an empty account gives an empty text";
  EXPECT_EQ(Unread(), 0);
  // Bob shares alice's taxpayer number, so this shows that deleting all of her messages spares
  // his.
  EXPECT_EQ(Unread("taxpayerNo=" + std::string(kTaxpayer) + ";personAccount=bob;token=t;"), 1);
}

// ---- Local messages and service requests ----

TEST_F(BundledCenterTest, LocalMessagesGetIncreasingIdsAndTheirFieldsFromTheParameters) {
  // The high feed ID gives the local IDs below something to exceed.
  Open(Alice("1", 500, 1));
  api().TriggerGetData("areaCode=1;");
  Barrier();

  // Each AddLocalMsg call can overwrite this buffer with its result, so the parameters are printed
  // anew before the next one.
  char params[QV_ADDLOCAL_BUFFER_SIZE];
  std::snprintf(params, sizeof params,
                "%stitle=Local one;bizType=LOC1;bizName=Mine;publishDate=2024-04-01 10:00:00;"
                "validStartDate=2024-04-01;validEndDate=2024-04-30;origin=7;level=2;dataType=memo;"
                "appointment=room 5;",
                kAlice.c_str());
  ASSERT_EQ(api().AddLocalMsg(params), 0);
  const int first = std::stoi(std::string(params).substr(6));
  EXPECT_GT(first, 500) << "above every ID the center holds";
  std::snprintf(params, sizeof params, "%stitle=Local two;publishDate=2024-04-02 10:00:00;",
                kAlice.c_str());
  ASSERT_EQ(api().AddLocalMsg(params), 0);
  const int second = std::stoi(std::string(params).substr(6));
  EXPECT_GT(second, first);

  std::snprintf(params, sizeof params, "%sbizCode=NOTITLE;", kAlice.c_str());
  EXPECT_EQ(api().AddLocalMsg(params), 2) << "the center refuses a message without title";

  const auto doc = List("pageNo=1;pageSize=10;" + kAlice);
  ASSERT_TRUE(doc.has_value());
  // The order follows the publish dates, 2 April, 1 April and 1 March. The refused message is
  // absent.
  EXPECT_EQ(Ids(*doc), (std::vector<int64_t>{second, first, 500}));
  const json::Value& m = (*doc)["msgList"][1];
  EXPECT_EQ(m["title"].string, "Local one");
  // The value was passed as bizType but comes back as bizCode.
  EXPECT_EQ(m["bizCode"].string, "LOC1");
  EXPECT_EQ(m["bizName"].string, "Mine");
  EXPECT_EQ(m["validEndDate"].string, "2024-04-30");
  // Origin is a JSON number, read here through its text, while level is a JSON string.
  EXPECT_EQ(m["origin"].number, "7");
  EXPECT_EQ(m["level"].string, "2");
  EXPECT_EQ(m["dataType"].string, "memo");
  EXPECT_EQ(m["appointment"].string, "cm9vbSA1");  // Base64 of "room 5"
  EXPECT_EQ(m["isRead"].Int(), 0);
  EXPECT_EQ(Unread(), 3);
}

TEST_F(BundledCenterTest, ServiceRequestsAnswerFromTheFeedAndCheckTheMobileNumber) {
  // The fields after the type are area, software code, origin and answer. Both lines fit the first
  // request, and the area's own line must win; the second request has origin 3 and no area, so
  // only the wildcard line fits.
  Open(
      "ad|1|SOFT|2|{\"pic\":\"area-one\"}\n"
      "ad|*|SOFT|*|fallback answer\n");
  std::string buffer(QV_RESULT_BUFFER_SIZE, '\0');
  ASSERT_EQ(api().GetADPicture("softcode=SOFT;personAccount=a;token=t;origin=2;areaCode=1;",
                               buffer.data()),
            0);
  EXPECT_STREQ(buffer.c_str(), "{\"pic\":\"area-one\"}");
  ASSERT_EQ(api().GetADPicture("softcode=SOFT;personAccount=a;token=t;origin=3;", buffer.data()),
            0);
  // The buffer still held the longer first answer, 18 characters against 15, so this also checks
  // that the new text is terminated.
  EXPECT_STREQ(buffer.c_str(), "fallback answer");
  EXPECT_EQ(api().GetADPicture("softcode=NONE;personAccount=a;token=t;origin=2;", buffer.data()),
            2);

  struct Case {
    std::string mobile, content;
    int32_t code;
  };
  // An accepted number has eleven digits and starts with 1. The refused ones have ten digits,
  // twelve digits, a leading 2 and a trailing letter, in that order. The last two rows put the
  // content limit between 500 and 501 characters.
  const Case cases[] = {
      {"13800138000", "hello", 0},
      {"1380013800", "hello", 3},
      {"138001380001", "hello", 3},
      {"23800138000", "hello", 3},
      {"1380013800x", "hello", 3},
      {"13800138000", std::string(500, 'a'), 0},
      {"13800138000", std::string(501, 'a'), 4},
  };
  for (const Case& c : cases) {
    const std::string params =
        "mobile=" + c.mobile + ";content=" + c.content + ";token=t;object=o;";
    EXPECT_EQ(api().SendShortMsg(params.c_str()), c.code) << c.mobile;
  }
  api().SetNetProxy("proxyHost=p.example.invalid;proxyPort=8080;");
  api().SetNetProxy(nullptr);
  const std::string log = ReadFile(lib_->File(u"Halvorne.log")).value_or("");
  EXPECT_NE(log.find("network proxy setting kept"), std::string::npos);
  EXPECT_EQ(log.find("p.example.invalid"), std::string::npos)
      << "proxy settings stay out of the log";
}

// ---- Release ----

TEST_F(BundledCenterTest, ReleaseWithNotificationsInFlightEndsEveryCallbackBeforeItReturns) {
  std::string feed;
  // One message per account gives 400 separate notifications, so that many are likely still queued
  // when Release is called.
  for (int i = 1; i <= 400; ++i) {
    feed += Msg("9", "tp", "account" + std::to_string(i), i, "B|message " + std::to_string(i));
  }
  Open(feed);
  api().TriggerGetData("areaCode=9;");
  // Waiting for just the first notification starts the release while the center is still
  // delivering.
  ASSERT_TRUE(WaitUntil([](Recorder& r) { return !r.news.empty(); }));
  api().Release();
  EXPECT_EQ(Rec().inFlight.load(), 0) << "a callback was still running after Release returned";
  // How many got through depends on timing, so the number is recorded for comparison and not
  // checked against a fixed value.
  const size_t delivered = CenterNews().size();

  // A new adapter starts the center afresh; nothing of the old one reaches the host any more.
  api().RegisterNewMsgCallBack(&OnNew);
  api().RegisterStateCallBack(&OnState);
  // The new center has not been told to load an area, so account1 has no messages yet.
  EXPECT_EQ(Unread("taxpayerNo=tp;personAccount=account1;token=t;"), 0);
  // Passing a notification through the new center gives any leftover from the old one time to show
  // up before the final count.
  Barrier();
  EXPECT_EQ(CenterNews().size(), delivered);
}

}  // namespace
}  // namespace qv::test
