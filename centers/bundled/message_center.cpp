// The bundled center and its message service: accounts and their messages from the feed, the
// operations the library calls, and the notification thread.
#include "message_center.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "feed.h"
#include "keys.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace halvorne {
namespace {

// Both names are appended directly to the folder passed to Start, so that text has to end with its
// separator.
constexpr std::u16string_view kFeedFile = u"Halvorne.feed";
constexpr std::u16string_view kLogFile = u"Halvorne.log";

// Result codes of SendShortMsg and ModifyMsgState beyond 0 (documented in docs/bundled-center.md).
// They start at 3 so a host can tell them from the library's own 1 and 2.
constexpr int32_t kSmsBadMobile = 3;
constexpr int32_t kSmsContentTooLong = 4;
// Counted in UTF-16 units, so a character outside the basic plane counts as two. 500 units pass
// and 501 are refused.
constexpr size_t kSmsMaxContent = 500;
constexpr int32_t kStateBadId = 3;
constexpr int32_t kStateBadState = 4;
constexpr int32_t kStateNoMessage = 5;
// The answer when an exception was caught. SendShortMsg uses it as well, which keeps it apart from
// its own codes 3 and 4.
constexpr int32_t kStateFailed = 6;

// stateType of OnMsgStateChanged.
constexpr int32_t kStateTypeRead = 1;
constexpr int32_t kStateTypeHandle = 2;

// Key of the message maps. The defaulted comparison orders by taxpayer number, then person
// account, and that is the order in which searches across accounts proceed.
struct Account {
  std::u16string taxpayerNo;
  std::u16string personAccount;
  auto operator<=>(const Account&) const = default;
};

// Which accounts a request addresses: a person account, and a taxpayer number when one is given.
struct AccountFilter {
  // While this is true the other two members are ignored and each account matches.
  bool any = true;
  std::u16string personAccount;
  std::optional<std::u16string> taxpayerNo;
  bool Matches(const Account& a) const {
    if (any) return true;
    if (a.personAccount != personAccount) return false;
    return !taxpayerNo || *taxpayerNo == a.taxpayerNo;
  }
};

// A taxpayer number without a person account is ignored, and the filter then matches every
// account. A taxpayerNo key with an empty value is still a condition: it matches just the accounts
// stored with an empty number.
AccountFilter FilterFrom(std::u16string_view text) {
  AccountFilter f;
  if (auto pa = FindKey(text, u"personAccount"); pa && !pa->empty()) {
    f.any = false;
    f.personAccount = *pa;
    if (auto tp = FindKey(text, u"taxpayerNo")) f.taxpayerNo = std::u16string(*tp);
  }
  return f;
}

// One pending notification. NewContent uses account and records, StateChanged uses the four
// members after them. Everything is held by value, so Loop can deliver it without the lock while
// the stored messages change.
struct Event {
  enum class Kind { NewContent, StateChanged } kind = Kind::NewContent;
  Account account;
  std::vector<MsgRecord> records;
  int32_t id = 0;
  std::u16string bizCode;
  int32_t state = 0;
  int32_t stateType = 0;
};

std::string Narrow(std::u16string_view text) { return qv::utf8::ToUtf8(text); }

// A value of the parameters as the log may show it: read from the masked text.
std::string Logged(std::u16string_view params, std::u16string_view key) {
  // The masked text is a temporary that the found value points into; it lives until the end of
  // this full expression, by which time Narrow has made its own string.
  return Narrow(KeyValue(MaskForLog(params), key));
}

std::u16string Wide(std::string_view text) {
  std::u16string out;
  qv::utf8::AppendUtf16(text, out);
  return out;
}

// Newest first: publication date (the feed and local messages write "YYYY-MM-DD hh:mm:ss", which
// sorts as text), then the higher ID.
bool Newer(const MsgRecord* a, const MsgRecord* b) {
  // Dates compare as text, so "2024-05-02 00:00:00" comes before "2024-05-01 23:59:59", and an
  // empty date comes last.
  if (a->publishDate != b->publishDate) return a->publishDate > b->publishDate;
  return a->ID > b->ID;
}

// Builds a record array in a std::malloc block that the library frees.
bool FillArray(MsgRecordArray* out, const std::vector<const MsgRecord*>& list) {
  // The caller must pass an empty array; one that already holds records is refused rather than
  // overwritten. An empty list succeeds and leaves the array untouched, with a null records
  // pointer.
  if (out == nullptr || out->records != nullptr || out->count != 0) return false;
  if (list.empty()) return true;
  void* block = std::malloc(list.size() * sizeof(MsgRecord));
  if (block == nullptr) return false;
  auto* records = static_cast<MsgRecord*>(block);
  size_t built = 0;
  try {
    // Copying a record may throw, so `built` counts the finished ones. The handler destroys
    // exactly those and frees the block, and `out` has not been changed yet.
    for (; built < list.size(); ++built) new (records + built) MsgRecord(*list[built]);
  } catch (...) {
    for (size_t i = 0; i < built; ++i) records[i].~MsgRecord();
    std::free(block);
    return false;
  }
  out->records = records;
  out->count = static_cast<int32_t>(list.size());
  out->capacity = static_cast<int32_t>(list.size());
  return true;
}

// Same layout as the dates in the feed, so that Newer can sort local messages among feed messages.
std::u16string NowText() {
  const qv::platform::LocalTime t = qv::platform::Now();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return Wide(buf);
}

// Exact, case-sensitive words: "False" or "2" is not off, so Remind switches the reminder on for
// them.
bool FlagOff(std::u16string_view v) {
  return v == u"0" || v == u"false" || v == u"no" || v == u"off";
}

// Declared ahead because Service keeps a reference to it, while the Service bodies need the full
// class and therefore stand after it.
class Center;

// The adapter the library calls: each operation turns its pointers into views, runs the Center
// method that does the work inside Guarded, and holds no state of its own.
class Service final : public IMsgService {
 public:
  explicit Service(Center& center) : c_(center) {}
  bool QV_CALL GetMsgList(const char16_t* params, int32_t* total, MsgRecordArray* out,
                          int32_t reserved) override;
  bool QV_CALL GetLatestMsgList(const char16_t* params, MsgRecordArray* out,
                                int32_t reserved) override;
  bool QV_CALL GetRemoteData(const char16_t* request, int32_t reserved) override;
  bool QV_CALL GetUnreadMsgCount(const char16_t* params, int32_t* count, int32_t reserved) override;
  bool QV_CALL SetContentRemind(const char16_t* params, int32_t reserved) override;
  bool QV_CALL DeleteContentMsg(const char16_t* params, int32_t reserved) override;
  bool QV_CALL DeleteAllMsg(const char16_t* params, int32_t reserved) override;
  bool QV_CALL GetADPicture(std::u16string& inout, int32_t reserved) override;
  int32_t QV_CALL SendShortMsg(const char16_t* params, int32_t reserved) override;
  bool QV_CALL SetNetProxy(const char16_t* params, int32_t reserved) override;
  bool QV_CALL AddLocalMsg(const char16_t* params, int32_t* id, MsgRecord* record) override;
  int32_t QV_CALL ModifyMsgState(const char16_t* account, const char16_t* empty,
                                 const char16_t* params) override;

 private:
  Center& c_;
};

// No exception leaves an interface operation: a failure answers `fallback`.
template <typename R, typename F>
R Guarded(R fallback, F&& body) noexcept {
  // The lambda's result is converted to R, the type of the fallback. Locks taken inside the body
  // are released by unwinding before the fallback is returned.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// Null and empty text are treated alike from here on. The view does not copy, so work that
// outlasts the call has to make its own string.
std::u16string_view View(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// Holds the state behind both interfaces. Calls from the host change it under mu_ and put events
// in queue_; one worker thread takes them out in order and calls the sinks with the lock released.
// The mutex is not recursive, so the helpers that expect it held must not lock it again.
class Center final : public IMsgCenter {
 public:
  Center() : service_(*this) {}

  // ---- Lifecycle ----
  void Start(const char16_t* folder) {
    std::lock_guard lock(mu_);
    // Starting a running center changes nothing, not even the folder.
    if (running_) return;
    folder_ = View(folder);
    stopping_ = false;
    running_ = true;
    // A thread detached by Stop may still be inside a callback when the center starts again and
    // stopping_ becomes false. Its old number then differs from generation_, which makes it leave
    // instead of serving the new run.
    const uint64_t generation = ++generation_;
    // The thread starts by taking mu_, so it waits until Start has finished.
    worker_ = std::thread([this, generation] { Loop(generation); });
    LogLocked("center started in " + Narrow(folder_));
  }

  int32_t Stop() {
    // The thread object is moved out here so that it can be joined after the lock is released; the
    // worker needs mu_ to finish, and joining under the lock would deadlock.
    std::thread worker;
    {
      std::unique_lock lock(mu_);
      if (!running_) return 0;
      running_ = false;
      stopping_ = true;
      const size_t dropped = queue_.size();
      queue_.clear();
      msgSinks_.clear();
      stateSinks_.clear();
      accounts_.clear();
      // Forgetting the known IDs makes the next run load and announce the feed from the beginning.
      seenFeedIds_.clear();
      nextId_ = 1;
      lastArea_.clear();
      proxy_.clear();
      LogLocked("center released, " + std::to_string(dropped) + " pending notification(s) dropped");
      worker = std::move(worker_);
      wake_.notify_all();
      delivered_.notify_all();
    }
    if (worker.joinable()) {
      // Released from inside a notification: the thread ends when that call returns, and calls
      // nothing more (its generation is over).
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
      } else {
        // Waits for a callback in progress, so on this path no sink is being called by this worker
        // when Stop returns.
        worker.join();
      }
    }
    return 0;
  }

  // ---- IMsgCenter ----
  bool QV_CALL TriggerGetData(const char16_t* params, int32_t) override {
    return Guarded(false, [&] { return LoadArea(View(params), "TriggerGetData"); });
  }
  IMsgService* QV_CALL GetMsgService() override { return &service_; }
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify* sink) override {
    return Guarded(false, [&] { return AddSink(msgSinks_, sink); });
  }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify* sink) override {
    return Guarded(false, [&] { return AddSink(stateSinks_, sink); });
  }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify* sink) override {
    return Guarded(false, [&] {
      std::unique_lock lock(mu_);
      // A sink may be registered in both lists, so both removals run before the results are
      // combined; a direct || of the calls would skip the second.
      const bool fromMsg = Erase(msgSinks_, sink);
      const bool fromState = Erase(stateSinks_, sink);
      // Once this returns the sink is not called again; a call in progress is awaited unless it
      // is the one asking (a host removing its callbacks from inside a callback).
      if (worker_.get_id() != std::this_thread::get_id()) {
        delivered_.wait(lock, [&] { return delivering_ != sink; });
      }
      return fromMsg || fromState;
    });
  }
  bool QV_CALL OpenReader(const char16_t* params, int32_t, const char16_t*) override {
    return Guarded(false, [&] {
      const std::u16string_view p = View(params);
      const auto id = ToPositiveId(KeyValue(p, u"msgID"));
      const std::u16string_view bizCode = KeyValue(p, u"bizCode");
      // The ID is required. Account and business code narrow the search only when given; otherwise
      // the first message with that ID in account order is opened.
      if (!id) return false;
      std::lock_guard lock(mu_);
      const AccountFilter filter = FilterFrom(p);
      for (auto& [account, list] : accounts_) {
        if (!filter.Matches(account)) continue;
        for (MsgRecord& r : list) {
          if (r.ID != *id || (!bizCode.empty() && r.bizCode != bizCode)) continue;
          // Reading a message marks it read.
          if (r.isRead != 1) {
            r.isRead = 1;
            // Queued just on a real change, so opening a read message again succeeds without a
            // notification.
            QueueState(r, 1, kStateTypeRead);
          }
          LogLocked("reader opened on message " + Logged(p, u"msgID"));
          return true;
        }
      }
      return false;
    });
  }
  bool QV_CALL AddLocalMsg(const char16_t* text) override {
    return Guarded(false, [&] {
      std::lock_guard lock(mu_);
      // This overload of the center stores nothing and merely logs the notice; messages are added
      // through AddLocal.
      LogLocked("local message notice, msgID=" + Logged(View(text), u"msgID"));
      return true;
    });
  }

  // ---- Work behind IMsgService ----
  bool List(std::u16string_view params, int32_t* total, MsgRecordArray* out) {
    // The lock is held until FillArray has made its copies, because the collected pointers refer
    // to the stored records.
    std::lock_guard lock(mu_);
    std::vector<const MsgRecord*> list = Collect(params);
    // The total is written before the array is checked, so it is set even when FillArray refuses
    // the array. A request without a person account gives 0.
    if (total != nullptr) *total = static_cast<int32_t>(list.size());
    return FillArray(out, list);
  }

  bool Latest(std::u16string_view params, MsgRecordArray* out) {
    // The ';' belongs to the key because "personAccount" itself contains "count": in
    // "personAccount=a;count=5;" a lookup of "count" would read "a", while ";count" reads "5". The
    // pair therefore cannot be the first in the text.
    const int32_t count = ToNumber(KeyValue(params, u";count"));
    const std::u16string_view type = KeyValue(params, u"processType");
    if (count < 1 || type.empty()) return false;
    std::lock_guard lock(mu_);
    std::vector<const MsgRecord*> list = Collect(params);
    if (type != u"all") {
      // Filtering by type has to precede the cut: a count of 3 means three messages of that type,
      // not those among the newest three.
      std::erase_if(list, [&](const MsgRecord* r) { return r->dataType != type; });
    }
    if (list.size() > static_cast<size_t>(count)) list.resize(static_cast<size_t>(count));
    return FillArray(out, list);
  }

  bool Unread(std::u16string_view params, int32_t* count) {
    if (count == nullptr) return false;
    std::lock_guard lock(mu_);
    // Without a person account the list is empty, and the call succeeds with a count of 0.
    const auto list = Collect(params);
    *count = static_cast<int32_t>(
        std::count_if(list.begin(), list.end(), [](const MsgRecord* r) { return r->isRead == 0; }));
    return true;
  }

  bool Remind(std::u16string_view params) {
    const auto id = ToPositiveId(KeyValue(params, u"msgID"));
    const auto need = FindKey(params, u"needRemind");
    // The key must be there with a value. An empty one would otherwise pass FlagOff as not off and
    // switch the reminder on.
    if (!id || !need || need->empty()) return false;
    std::lock_guard lock(mu_);
    MsgRecord* r = FindMessage(FilterFrom(params), *id);
    if (r == nullptr) return false;
    // Changes the stored record without queueing a notification.
    r->extraNum1 = FlagOff(*need) ? 0 : 1;  // the reminder flag
    return true;
  }

  bool Delete(std::u16string_view params) {
    const auto id = ToPositiveId(KeyValue(params, u"msgID"));
    if (!id) return false;
    std::lock_guard lock(mu_);
    const AccountFilter filter = FilterFrom(params);
    size_t removed = 0;
    for (auto& [account, list] : accounts_) {
      if (!filter.Matches(account)) continue;
      // Removes the ID from each matching account, so without a person account it goes from all
      // that hold it. seenFeedIds_ is left alone, which keeps a later load from bringing the
      // message back.
      removed += std::erase_if(list, [&](const MsgRecord& r) { return r.ID == *id; });
    }
    if (removed > 0) LogLocked("message " + Logged(params, u"msgID") + " deleted");
    return removed > 0;
  }

  bool DeleteAll(std::u16string_view params) {
    const AccountFilter filter = FilterFrom(params);
    if (filter.any) return false;  // never everything by accident
    std::lock_guard lock(mu_);
    size_t removed = 0;
    for (auto& [account, list] : accounts_) {
      if (!filter.Matches(account)) continue;
      removed += list.size();
      // Empties the list but keeps the account entry and its known feed IDs. The call succeeds
      // even if there was nothing to remove.
      list.clear();
    }
    LogLocked("all messages of " + Logged(params, u"personAccount") + " deleted (" +
              std::to_string(removed) + ")");
    return true;
  }

  bool Picture(std::u16string& inout) {
    // The views below point into this copy, since `inout` is overwritten with the answer. When no
    // entry fits, `inout` keeps the request.
    const std::u16string params = inout;
    const std::u16string_view softcode = KeyValue(params, u"softcode");
    const std::u16string_view origin = KeyValue(params, u"origin");
    std::u16string area(KeyValue(params, u"areaCode"));
    if (softcode.empty()) return false;
    std::lock_guard lock(mu_);
    // Falls back to the area of the last load. If none is known either, the area test below is
    // skipped and entries of every area qualify.
    if (area.empty()) area = lastArea_;
    // The feed is read anew for each request, so edits to the file count at once.
    const Feed feed = ReadFeedLocked("GetADPicture");
    // The first fitting line in file order wins, so a line for one area or origin must stand above
    // a "*" line that would also fit.
    for (const FeedAd& ad : feed.ads) {
      if (ad.softcode != softcode) continue;
      if (ad.origin != u"*" && ad.origin != origin) continue;
      if (!area.empty() && ad.areaCode != u"*" && ad.areaCode != area) continue;
      inout = ad.answer;
      return true;
    }
    return false;
  }

  int32_t ShortMsg(std::u16string_view params) {
    const std::u16string_view mobile = KeyValue(params, u"mobile");
    const std::u16string_view content = KeyValue(params, u"content");
    const bool digits = std::all_of(mobile.begin(), mobile.end(),
                                    [](char16_t c) { return c >= u'0' && c <= u'9'; });
    std::lock_guard lock(mu_);
    // The length is tested first, which makes mobile[0] valid and covers the empty number, for
    // which all_of is true.
    if (mobile.size() != 11 || !digits || mobile[0] != u'1') {
      LogLocked("short message refused: the mobile number is not 11 digits beginning with 1");
      return kSmsBadMobile;
    }
    if (content.size() > kSmsMaxContent) {
      LogLocked("short message refused: content longer than 500 characters");
      return kSmsContentTooLong;
    }
    // The log shows the first three and the last four digits: 13812345678 appears as 138****5678.
    // The masked text may be shorter than the number, hence the length test before substr(7).
    const std::u16string shown(KeyValue(MaskForLog(params), u"mobile"));
    LogLocked("short message accepted for " + Narrow(shown.substr(0, 3)) + "****" +
              Narrow(shown.size() > 7 ? shown.substr(7) : std::u16string()) + ", " +
              std::to_string(content.size()) + " character(s)");
    return 0;
  }

  bool Proxy(std::u16string_view params) {
    std::lock_guard lock(mu_);
    proxy_ = params;
    // Only the size: proxy settings may carry a password.
    LogLocked("network proxy setting kept (" + std::to_string(params.size()) + " characters)");
    return true;
  }

  bool AddLocal(std::u16string_view params, int32_t* id, MsgRecord* record) {
    if (id == nullptr || record == nullptr) return false;
    const std::u16string_view account = KeyValue(params, u"personAccount");
    const std::u16string_view title = KeyValue(params, u"title");
    // Both are required, as the message could otherwise not be listed or shown by name. The
    // taxpayer number may be empty.
    if (account.empty() || title.empty()) return false;
    MsgRecord r;
    r.bizCode = KeyValue(params, u"bizCode");
    if (r.bizCode.empty()) r.bizCode = KeyValue(params, u"bizType");
    r.title = title;
    r.bizName = KeyValue(params, u"bizName");
    r.publishDate = KeyValue(params, u"publishDate");
    // A date is filled in because sorting depends on it; without one the new message would land at
    // the end of the list.
    if (r.publishDate.empty()) r.publishDate = NowText();
    r.validStartDate = KeyValue(params, u"validStartDate");
    r.validEndDate = KeyValue(params, u"validEndDate");
    r.origin = KeyValue(params, u"origin");
    r.level = KeyValue(params, u"level");
    r.dataType = KeyValue(params, u"dataType");
    r.appointment = KeyValue(params, u"appointment");
    r.isRead = KeyValue(params, u"isRead") == u"1" ? 1 : 0;
    r.isHandle = KeyValue(params, u"isHandle") == u"1" ? 1 : 0;
    // Marks the source of the record; ParseFeed writes "feed" in the same member.
    r.extraText1 = u"local";
    std::lock_guard lock(mu_);
    r.ID = nextId_;
    // Creates the account on its first message. No notification is queued: the caller gets the
    // record and its ID back directly.
    auto& list = accounts_[Account{std::u16string(KeyValue(params, u"taxpayerNo")),
                                   std::u16string(account)}];
    list.push_back(r);
    ++nextId_;
    *record = r;
    *id = r.ID;
    LogLocked("local message " + std::to_string(r.ID) + " added for " +
              Logged(params, u"personAccount"));
    return true;
  }

  int32_t ModifyState(std::u16string_view account, std::u16string_view params) {
    const auto id = ToPositiveId(KeyValue(params, u"msgID"));
    if (!id) return kStateBadId;
    const auto isRead = FindKey(params, u"isRead");
    const auto isHandle = FindKey(params, u"isHandle");
    // Three outcomes: nullopt when the key is absent, 0 or 1 for a valid value, and -1 for
    // anything else, including an empty value.
    auto flag = [](const std::optional<std::u16string_view>& v) -> std::optional<int32_t> {
      if (!v) return std::nullopt;
      if (*v == u"0") return 0;
      if (*v == u"1") return 1;
      return -1;
    };
    const auto read = flag(isRead);
    const auto handle = flag(isHandle);
    // At least one flag is needed, and both are checked before the first change, so a bad isHandle
    // cannot leave isRead already modified.
    if ((!read && !handle) || read == -1 || handle == -1) return kStateBadState;
    // The account argument: a parameter text with personAccount (and taxpayerNo), or the person
    // account itself; empty: the state parameters may name it, else any account.
    AccountFilter filter;
    if (FindKey(account, u"personAccount")) {
      filter = FilterFrom(account);
    } else if (!account.empty()) {
      filter.any = false;
      // A bare account sets no taxpayer number, so it matches that person under each taxpayer.
      filter.personAccount = account;
    } else {
      filter = FilterFrom(params);
    }
    std::lock_guard lock(mu_);
    MsgRecord* r = FindMessage(filter, *id);
    if (r == nullptr) return kStateNoMessage;
    // Each flag that really changes is reported once.
    if (read && r->isRead != *read) {
      r->isRead = *read;
      QueueState(*r, *read, kStateTypeRead);
    }
    if (handle && r->isHandle != *handle) {
      r->isHandle = *handle;
      QueueState(*r, *handle, kStateTypeHandle);
    }
    return 0;
  }

  bool LoadArea(std::u16string_view params, const char* who) {
    const std::u16string area(KeyValue(params, u"areaCode"));
    std::lock_guard lock(mu_);
    if (area.empty()) {
      LogLocked(std::string(who) + ": no areaCode, nothing loaded");
      return false;
    }
    // Remembered before the feed is read, so GetADPicture can use the area even if the file could
    // not be read. In that case the call still returns true, with 0 new messages.
    lastArea_ = area;
    const Feed feed = ReadFeedLocked(who);
    std::vector<Account> order;  // accounts in the order their first new message appears
    std::map<Account, std::vector<MsgRecord>> fresh;
    for (const FeedMessage& m : feed.messages) {
      if (m.areaCode != u"*" && m.areaCode != area) continue;
      Account account{m.taxpayerNo, m.personAccount};
      // The ID is noted before the collision test below, so a line skipped there is not tried or
      // logged again on later loads. The set is per account, not per area: loading another area
      // does not repeat a "*" message.
      if (!seenFeedIds_[account].insert(m.record.ID).second) continue;  // known (maybe deleted)
      auto& list = accounts_[account];
      if (std::any_of(list.begin(), list.end(),
                      [&](const MsgRecord& r) { return r.ID == m.record.ID; })) {
        LogLocked(Narrow(kFeedFile) + " line " + std::to_string(m.lineNo) + " skipped: ID " +
                  std::to_string(m.record.ID) + " is already held by a local message");
        continue;
      }
      list.push_back(m.record);
      // Keeps the numbers for local messages above the loaded ones: with nextId_ at 10, a feed ID
      // of 41 moves it to 42. The maximum is not incremented because signed overflow is undefined.
      nextId_ = std::max(nextId_, m.record.ID == INT32_MAX ? m.record.ID : m.record.ID + 1);
      auto [it, inserted] = fresh.try_emplace(account);
      if (inserted) order.push_back(account);
      // A second copy for the notification, so the event shows the message as it was loaded even
      // if it is read or deleted before delivery.
      it->second.push_back(m.record);
    }
    size_t count = 0;
    // One event per account with its new messages together. The separate vector is needed because
    // iterating the map would give sorted order instead of feed order.
    for (const Account& account : order) {
      Event e;
      e.kind = Event::Kind::NewContent;
      e.account = account;
      e.records = std::move(fresh[account]);
      count += e.records.size();
      queue_.push_back(std::move(e));
    }
    if (!order.empty()) wake_.notify_all();
    LogLocked(std::string(who) + ": area " + Logged(params, u"areaCode") + ", " +
              std::to_string(count) + " new message(s) for " + std::to_string(order.size()) +
              " account(s)");
    return true;
  }

 private:
  bool AddSink(std::vector<IContentMsgNotify*>& sinks, IContentMsgNotify* sink) {
    if (sink == nullptr) return false;
    std::lock_guard lock(mu_);
    // Registering the same sink twice succeeds but keeps one entry, so it gets each event once.
    // The pointer is not owned and must stay valid until it is removed or the center is released.
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
    return true;
  }

  static bool Erase(std::vector<IContentMsgNotify*>& sinks, IContentMsgNotify* sink) {
    return std::erase(sinks, sink) > 0;
  }

  // The messages of the account the request names, newest first; none without a person account.
  std::vector<const MsgRecord*> Collect(std::u16string_view params) {
    // To be called under mu_. The returned pointers lead into the vectors of accounts_ and are
    // good only until the lock is released or a list changes.
    const AccountFilter filter = FilterFrom(params);
    if (filter.any) return {};
    std::vector<const MsgRecord*> list;
    for (const auto& [account, records] : accounts_) {
      if (!filter.Matches(account)) continue;
      for (const MsgRecord& r : records) list.push_back(&r);
    }
    // A person may appear under several taxpayers; messages with equal date and ID then keep the
    // account order, so repeated requests list them alike.
    std::stable_sort(list.begin(), list.end(), Newer);
    return list;
  }

  MsgRecord* FindMessage(const AccountFilter& filter, int32_t id) {
    // To be called under mu_, and the same limit holds for the returned pointer. Where several
    // matching accounts hold the ID, the first in account order is taken.
    for (auto& [account, list] : accounts_) {
      if (!filter.Matches(account)) continue;
      for (MsgRecord& r : list) {
        if (r.ID == id) return &r;
      }
    }
    return nullptr;
  }

  void QueueState(const MsgRecord& r, int32_t state, int32_t stateType) {
    // To be called under mu_, after the record was changed. ID and business code are copied, so
    // the record may be deleted before the event is delivered.
    Event e;
    e.kind = Event::Kind::StateChanged;
    e.id = r.ID;
    e.bizCode = r.bizCode;
    e.state = state;
    e.stateType = stateType;
    queue_.push_back(std::move(e));
    wake_.notify_all();
  }

  Feed ReadFeedLocked(const char* who) {
    // To be called under mu_, which also protects folder_ and the log.
    const std::u16string path = folder_ + std::u16string(kFeedFile);
    // Through the platform layer: the folder may hold bytes that are not UTF-8 (see platform.h).
    std::string bytes;
    // A file that cannot be read gives an empty feed, so callers simply find no entries and need
    // no error path.
    if (!qv::platform::ReadBoundedFile(path, qv::platform::kMaxCopiedFileBytes, bytes)) {
      LogLocked(std::string(who) + ": feed " + Narrow(path) + " not found");
      return {};
    }
    Feed feed = ParseFeed(bytes);
    for (const FeedProblem& p : feed.problems) {
      LogLocked(Narrow(kFeedFile) + " line " + std::to_string(p.lineNo) + " skipped: " + p.reason);
    }
    return feed;
  }

  // One line in Halvorne.log; a log that cannot be written changes nothing. Called under mu_.
  void LogLocked(const std::string& message) {
    // With no folder given there is no place for a log, and logging is off.
    if (folder_.empty()) return;
    // Callers log after changing state, so a failure here must not turn their finished work into a
    // failed call.
    try {
      const qv::platform::LocalTime t = qv::platform::Now();
      char stamp[40];
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month,
                    t.day, t.hour, t.minute, t.second, t.millisecond);
      std::string line = stamp;
      // Line breaks from request texts are written as visible escapes, so that one message stays
      // one line.
      for (char c : message) {
        if (c == '\r') {
          line += "\\r";
        } else if (c == '\n') {
          line += "\\n";
        } else {
          line += c;
        }
      }
      line += '\n';
      qv::platform::AppendFile file;
      if (file.Open(folder_ + std::u16string(kLogFile))) file.Write(line.data(), line.size());
    } catch (...) {
    }
  }

  // Takes one event at a time and delivers it to the sinks one after the other, so callbacks from
  // this thread do not overlap. The lock is held except while waiting and during a callback.
  void Loop(uint64_t generation) {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation != generation_ || !queue_.empty(); });
      // Tested before the queue, so a stop wins over pending events.
      if (stopping_ || generation != generation_) return;
      Event e = std::move(queue_.front());
      queue_.pop_front();
      const bool news = e.kind == Event::Kind::NewContent;
      // A copy, because a callback may register or remove sinks while the lock is released. The
      // sinks are read at delivery: an event that finds none registered is gone, and a sink added
      // during the round waits for the next event.
      const std::vector<IContentMsgNotify*> sinks = news ? msgSinks_ : stateSinks_;
      for (IContentMsgNotify* sink : sinks) {
        if (stopping_ || generation != generation_) return;
        const auto& current = news ? msgSinks_ : stateSinks_;
        // An earlier callback or another thread may have removed this sink since the copy was
        // made; it must not be called then.
        if (std::find(current.begin(), current.end(), sink) == current.end()) continue;
        // Set before the lock is released, so that RemoveMsgNotify can see the call in progress
        // and wait for it.
        delivering_ = sink;
        // Without the lock, a sink may call back into the center; with it, such a call would block
        // on mu_ for good.
        lock.unlock();
        try {
          if (news) {
            const std::u16string& account = e.account.personAccount;
            const std::u16string& taxpayer = e.account.taxpayerNo;
            // The array refers to the event's own records, so it is valid for the duration of the
            // callback, and the sinks of one event are handed the same records.
            MsgRecordArray array{e.records.data(), static_cast<int32_t>(e.records.size()),
                                 static_cast<int32_t>(e.records.size())};
            sink->OnNewContentArrived(account.c_str(), taxpayer.c_str(), &array);
          } else {
            sink->OnMsgStateChanged(e.id, e.bizCode.c_str(), e.state, e.stateType);
          }
        } catch (...) {
        }
        lock.lock();
        delivering_ = nullptr;
        delivered_.notify_all();
      }
    }
  }

  Service service_;
  // Guards the members below it, including worker_ and folder_.
  std::mutex mu_;
  // Wakes Loop for a new event or a stop.
  std::condition_variable wake_;
  // Tells RemoveMsgNotify that a callback has returned.
  std::condition_variable delivered_;
  std::thread worker_;
  uint64_t generation_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  // The sink being called at the moment, null between calls.
  IContentMsgNotify* delivering_ = nullptr;
  std::deque<Event> queue_;
  std::vector<IContentMsgNotify*> msgSinks_;
  std::vector<IContentMsgNotify*> stateSinks_;
  std::u16string folder_;
  std::map<Account, std::vector<MsgRecord>> accounts_;
  // Feed IDs already loaded for each account. It outlives deletions in accounts_ and is cleared by
  // Stop alone.
  std::map<Account, std::set<int32_t>> seenFeedIds_;
  // ID for the next local message, shared by all accounts.
  int32_t nextId_ = 1;
  std::u16string lastArea_;
  std::u16string proxy_;
};

bool Service::GetMsgList(const char16_t* params, int32_t* total, MsgRecordArray* out, int32_t) {
  return Guarded(false, [&] { return c_.List(View(params), total, out); });
}
bool Service::GetLatestMsgList(const char16_t* params, MsgRecordArray* out, int32_t) {
  return Guarded(false, [&] { return c_.Latest(View(params), out); });
}
bool Service::GetRemoteData(const char16_t* request, int32_t) {
  return Guarded(false, [&] { return c_.LoadArea(View(request), "GetRemoteData"); });
}
bool Service::GetUnreadMsgCount(const char16_t* params, int32_t* count, int32_t) {
  return Guarded(false, [&] { return c_.Unread(View(params), count); });
}
bool Service::SetContentRemind(const char16_t* params, int32_t) {
  return Guarded(false, [&] { return c_.Remind(View(params)); });
}
bool Service::DeleteContentMsg(const char16_t* params, int32_t) {
  return Guarded(false, [&] { return c_.Delete(View(params)); });
}
bool Service::DeleteAllMsg(const char16_t* params, int32_t) {
  return Guarded(false, [&] { return c_.DeleteAll(View(params)); });
}
bool Service::GetADPicture(std::u16string& inout, int32_t) {
  return Guarded(false, [&] { return c_.Picture(inout); });
}
int32_t Service::SendShortMsg(const char16_t* params, int32_t) {
  // The fallback is a result code and not false, since false would become 0 and read as success.
  return Guarded(kStateFailed, [&] { return c_.ShortMsg(View(params)); });
}
bool Service::SetNetProxy(const char16_t* params, int32_t) {
  return Guarded(false, [&] { return c_.Proxy(View(params)); });
}
bool Service::AddLocalMsg(const char16_t* params, int32_t* id, MsgRecord* record) {
  return Guarded(false, [&] { return c_.AddLocal(View(params), id, record); });
}
int32_t Service::ModifyMsgState(const char16_t* account, const char16_t*, const char16_t* params) {
  return Guarded(kStateFailed, [&] { return c_.ModifyState(View(account), View(params)); });
}

// The one center of this module. Never destroyed: the module is never unloaded, and a thread
// released from inside a notification may still be finishing.
Center& Instance() {
  // The language makes this initialization run once even if two threads arrive together. Start and
  // Stop work on the same object, so a stopped center can be started again.
  static Center* center = new Center();
  return *center;
}

}  // namespace

IMsgCenter* StartCenter(const char16_t* libraryFolder) {
  try {
    Center& center = Instance();
    center.Start(libraryFolder);
    // Repeated calls return the same pointer; null means that starting threw.
    return &center;
  } catch (...) {
    return nullptr;
  }
}

int32_t StopCenter() {
  try {
    // Releasing a center that was not started, or releasing it twice, does no work and answers 0;
    // 1 reports an exception.
    return Instance().Stop();
  } catch (...) {
    return 1;
  }
}

}  // namespace halvorne
