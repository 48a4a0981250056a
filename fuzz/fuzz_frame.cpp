// The calling frame through every export that takes parameter text, against a center inside this
// process whose answers come from the fuzz input; the sink's notifications on the same center.
// Properties: every answer is one of the export's documented codes; the checks reject exactly
// what the key rule (written again here, naively) rejects, and a rejected call reaches no center
// operation; text handed back is zero-terminated, list documents parse as JSON with the page the
// center's records give, and the host's callbacks receive parseable JSON.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/adapter.h"
#include "frame/frame.h"
#include "fuzz_common.h"
#include "json_reader.h"
#include "null_service.h"
#include "platform/common_folder_seam.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "quenvar/quenvar.h"

namespace {

namespace json = qv::test::json;

// ---- The key rule, written naively --------------------------------------------------------------
struct Read {
  // Stays true for a key whose value is empty or has no closing ';', which is how Present and
  // NonEmpty can differ.
  bool found = false;
  std::u16string value;
};

// The first occurrence of the key decides, wherever it stands, even inside another word:
// "mytoken=a;token=b;" read for "token" gives "a". One character after the key is skipped unseen,
// and the value runs up to the next ';'. Without that ';' the key counts as found with an empty
// value, so "token=demo" gives "" and "token=demo;" gives "demo".
Read ReadKey(const std::u16string& s, const std::u16string& key) {
  Read r;
  for (size_t at = 0; at + key.size() <= s.size(); ++at) {
    if (s.compare(at, key.size(), key) != 0) continue;
    r.found = true;
    // May lie one past the end when the key closes the text; the loop then does not run, so substr
    // never sees a start out of range.
    const size_t start = at + key.size() + 1;
    for (size_t i = start; i < s.size(); ++i) {
      if (s[i] == u';') {
        r.value = s.substr(start, i - start);
        break;
      }
    }
    return r;
  }
  return r;
}

bool Present(const std::u16string& s, const char16_t* k) { return ReadKey(s, k).found; }
bool NonEmpty(const std::u16string& s, const char16_t* k) { return !ReadKey(s, k).value.empty(); }
// Accepts a value that begins with a number of at least 1 after optional white space and one sign.
// What follows the digits is ignored: " +12x" passes, while "0", "-3", "x1" and an empty value
// fail.
bool Number(const std::u16string& s, const char16_t* k) {
  const Read r = ReadKey(s, k);
  if (!r.found) return false;
  size_t i = 0;
  const std::u16string& v = r.value;
  while (i < v.size() && (v[i] == u' ' || (v[i] >= u'\t' && v[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
  // Capped at 2^32 at each digit, so a long run of digits cannot overflow; only whether the result
  // reaches 1 matters.
  int64_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
    n = std::min<int64_t>(n * 10 + (v[i] - u'0'), 1LL << 32);
  return !negative && n >= 1;
}

// ---- The center --------------------------------------------------------------------------------
struct Script {
  bool result = true;
  int32_t number = 0;  // count, SendShortMsg and ModifyMsgState results, AddLocalMsg id
  int32_t total = 0;
  std::vector<MsgRecord> records;
  std::u16string picture;
};

// Every operation counts its call and answers from the script.
class FrameCenter final : public IMsgCenter, public qv::test::NullService {
 public:
  Script script;
  int calls = 0;  // operations reached, GetMsgService aside

  bool QV_CALL TriggerGetData(const char16_t*, int32_t) override { return Op(); }
  // One object plays both interfaces, so a service call uses the same script and counter as a
  // center call.
  IMsgService* QV_CALL GetMsgService() override { return this; }
  // The three registration calls neither count nor follow script.result, so setting up callbacks
  // does not disturb the checks on `calls`.
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify*) override { return true; }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify*) override { return true; }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify*) override { return true; }
  bool QV_CALL OpenReader(const char16_t*, int32_t, const char16_t*) override { return Op(); }
  bool QV_CALL AddLocalMsg(const char16_t*) override { return Op(); }
  // The total and the records are handed over even when the script then answers false, so the
  // frame also meets a failed call that comes with a filled array.
  bool QV_CALL GetMsgList(const char16_t*, int32_t* t, MsgRecordArray* out, int32_t) override {
    *t = script.total;
    Fill(out);
    return Op();
  }
  bool QV_CALL GetLatestMsgList(const char16_t*, MsgRecordArray* out, int32_t) override {
    Fill(out);
    return Op();
  }
  bool QV_CALL GetRemoteData(const char16_t*, int32_t) override { return Op(); }
  // The count is written whatever the answer, which lets the caller expect s.number even when
  // script.result is false.
  bool QV_CALL GetUnreadMsgCount(const char16_t*, int32_t* count, int32_t) override {
    *count = script.number;
    return Op();
  }
  bool QV_CALL SetContentRemind(const char16_t*, int32_t) override { return Op(); }
  bool QV_CALL DeleteContentMsg(const char16_t*, int32_t) override { return Op(); }
  bool QV_CALL DeleteAllMsg(const char16_t*, int32_t) override { return Op(); }
  bool QV_CALL GetADPicture(std::u16string& inout, int32_t) override {
    // An empty picture leaves the incoming text in place; the GetADPicture case then expects the
    // parameters back.
    if (!script.picture.empty()) inout = script.picture;
    return Op();
  }
  int32_t QV_CALL SendShortMsg(const char16_t*, int32_t) override {
    // Called for its count only; the scripted number is the answer, whatever script.result says.
    Op();
    return script.number;
  }
  bool QV_CALL SetNetProxy(const char16_t*, int32_t) override { return Op(); }
  bool QV_CALL AddLocalMsg(const char16_t*, int32_t* id, MsgRecord* record) override {
    *id = script.number;
    if (!script.records.empty()) *record = script.records[0];
    return Op();
  }
  int32_t QV_CALL ModifyMsgState(const char16_t*, const char16_t*, const char16_t*) override {
    Op();
    return script.number;
  }

 private:
  bool Op() {
    ++calls;
    return script.result;
  }
  // Hands out a new std::malloc block on each call and keeps no pointer to it, so the receiver
  // owns it. The records are copy-constructed in place because the raw memory holds no objects to
  // assign to. Without records the array stays as the caller passed it.
  void Fill(MsgRecordArray* out) {
    if (script.records.empty()) return;
    const size_t n = script.records.size();
    auto* block = static_cast<MsgRecord*>(std::malloc(n * sizeof(MsgRecord)));
    for (size_t i = 0; i < n; ++i) new (&block[i]) MsgRecord(script.records[i]);
    *out = MsgRecordArray{block, static_cast<int32_t>(n), static_cast<int32_t>(n)};
  }
};

FrameCenter* gCenter = nullptr;
// One byte longer than the size the exports are promised; that last byte is set to zero before
// each call.
std::vector<char> gBuffer(QV_RESULT_BUFFER_SIZE + 1);

// Sets the adapter's center directly. It has to run again after Release, before the next export
// call.
void Attach() {
  qv::CQuenvar* adapter = qv::CQuenvar::Instance();
  adapter->center = gCenter;
}

// ---- Host callbacks ----------------------------------------------------------------------------
int gNewMsgs = 0, gStates = 0;
std::string gLastState;
bool gStateIsJson = false;  // only OnMsgStateChanged hands over JSON; state texts are the host's

void QV_CALL OnNewMsg(const char*, const char*, const char* text) {
  ++gNewMsgs;
  FUZZ_CHECK(text != nullptr && json::IsValidUtf8(text), "new-message JSON parses");
}
void QV_CALL OnState(const char* text) {
  ++gStates;
  // A null text gets a marker, since a std::string cannot be built from a null pointer.
  gLastState = text ? text : "<null>";
  if (gStateIsJson) FUZZ_CHECK(text != nullptr && json::IsValidUtf8(text), "state JSON parses");
}

MsgRecord ConsumeRecord(FuzzedDataProvider& in) {
  MsgRecord r;
  r.ID = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int32_t>();
  r.title = qv::fuzz::ConsumeText(in, 16);
  r.bizCode = qv::fuzz::ConsumeText(in, 8);
  r.origin = qv::fuzz::ConsumeText(in, 6);
  r.appointment = qv::fuzz::ConsumeText(in, 8);
  r.publishDate = qv::fuzz::ConsumeText(in, 8);
  return r;
}

// Goes through c_str() so that the text ends at the first zero byte, just as an export sees it
// through its char pointer. The key rule must judge the same text as the export: "a;" followed by
// a zero and "token=b;" has no token.
std::u16string Wide(const std::string& narrow) {
  std::u16string w;
  qv::utf8::AppendUtf16(std::string_view(narrow.c_str()), w);
  return w;
}

std::string BufferText() {
  const auto end = std::find(gBuffer.begin(), gBuffer.end(), '\0');
  FUZZ_CHECK(end != gBuffer.end(), "zero-terminated");
  return std::string(gBuffer.begin(), end);
}

// Looks at the buffer only after success. A paged answer must hold the part of the records that
// its page covers: with 12 records and pageSize=5, page 2 starts at 5 and has 5 entries, page 3
// starts at 10 and has 2, page 4 starts at 15 and has none.
void CheckList(int32_t code, const std::u16string& w, bool paged) {
  if (code != 0) return;
  const std::string text = BufferText();
  if (gCenter->script.records.empty()) {
    FUZZ_CHECK(text.empty(), "no record gives an empty answer");
    return;
  }
  const auto doc = json::ParseUtf8(text);
  FUZZ_CHECK(doc.has_value(), "list document parses");
  const json::Value* list = doc->Find("msgList");
  FUZZ_CHECK(list != nullptr && list->IsArray(), "msgList");
  const int64_t count = static_cast<int64_t>(gCenter->script.records.size());
  int64_t expected = count;
  if (paged) {
    int32_t pageNo = 0, pageSize = 0;
    qv::HasNumber(w, u"pageNo", &pageNo);
    qv::HasNumber(w, u"pageSize", &pageSize);
    // Widened before multiplying, as the product of two 32-bit page values may not fit in 32 bits.
    const int64_t start = (static_cast<int64_t>(pageNo) - 1) * pageSize;
    expected = start >= count ? 0 : std::min<int64_t>(pageSize, count - start);
  }
  FUZZ_CHECK(static_cast<int64_t>(list->size()) == expected, "entries");
  const json::Value* total = doc->Find("total");
  // The paged total is the center's own number, which need not match the records it handed over;
  // the unpaged total is the record count.
  FUZZ_CHECK(total && total->IntIf() == (paged ? gCenter->script.total : count), "total");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C.UTF-8");
  qv::platform::SetSystemCommonFolderForTesting(u"/nonexistent-quenvar-fuzz/");
  // Every entry goes through the log's formatting, but not onto the disk.
  const std::filesystem::path log =
      std::filesystem::path(qv::platform::ExecutableFolder()) / "Quenvar.log";
  std::error_code ec;
  // An existing link is kept from an earlier run. The error_code overloads keep a failing file
  // operation from throwing.
  if (!std::filesystem::is_symlink(log, ec)) {
    std::filesystem::remove(log, ec);
    std::filesystem::create_symlink("/dev/null", log, ec);
  }
  gCenter = new FrameCenter();
  Attach();
  RegisterNewMsgCallBack(OnNewMsg);
  RegisterStateCallBack(OnState);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Script& s = gCenter->script;
  // Starts from defaults so that no answer of the previous input carries over.
  s = Script();
  s.result = in.ConsumeProbability<float>() < 0.8f;
  s.number = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int32_t>();
  s.total = in.ConsumeIntegral<int32_t>();
  s.records.resize(in.ConsumeIntegralInRange<size_t>(0, 12));
  for (MsgRecord& r : s.records) r = ConsumeRecord(in);
  if (in.ConsumeBool()) s.picture = qv::fuzz::ConsumeText(in, 64);
  // Must span exactly the case labels below. The order of the Consume calls decides how saved
  // inputs are read, so changing it gives them another meaning.
  const int op = in.ConsumeIntegralInRange<int>(0, 19);
  const std::string params = in.ConsumeRandomLengthString(4096);
  const std::u16string w = Wide(params);
  const char* p = params.c_str();

  gCenter->calls = 0;
  gNewMsgs = gStates = 0;
  gStateIsJson = op == 18;
  // Marks the start of the buffer; the last check reads the first byte to see whether a rejecting
  // export wrote there.
  std::memset(gBuffer.data(), 0x5A, 64);
  gBuffer.back() = '\0';
  int32_t code = 0;
  bool rejected = false;  // by the naive key rule
  // Cleared by cases that judge their own result, which skips the common checks after the switch.
  bool checks = true;     // the export checks its parameters
  switch (op) {
    case 0:
      // The ';' belongs to the key here, so a count at the very start of the text is not found:
      // "count=5;" fails, "a=1;count=5;" passes.
      rejected =
          !(Number(w, u";count") && Present(w, u"taxpayerNo") && NonEmpty(w, u"personAccount") &&
            NonEmpty(w, u"token") && NonEmpty(w, u"processType"));
      code = GetLatestMsgList(p, gBuffer.data());
      CheckList(code, w, false);
      break;
    case 1:
      rejected = !(Number(w, u"pageNo") && Number(w, u"pageSize") && Present(w, u"taxpayerNo") &&
                   NonEmpty(w, u"personAccount") && NonEmpty(w, u"token"));
      code = GetMsgList(p, gBuffer.data());
      CheckList(code, w, true);
      break;
    case 2: {
      rejected =
          !(Present(w, u"taxpayerNo") && NonEmpty(w, u"personAccount") && NonEmpty(w, u"token"));
      int32_t count = -7;
      code = GetUnreadMsgCount(p, &count);
      FUZZ_CHECK(count == (code == 0 ? s.number : -7), "count written only on success");
      break;
    }
    case 3:
      rejected = !(Number(w, u"msgID") && NonEmpty(w, u"bizCode"));
      code = OpenReader(p);
      break;
    case 4:
      checks = false;
      code = DeleteContentMsg(p);
      FUZZ_CHECK(code == (s.result ? 0 : 2), "DeleteContentMsg");
      break;
    case 5:
      checks = false;
      code = DeleteAllMsg(p);
      FUZZ_CHECK(code == (s.result ? 0 : 2), "DeleteAllMsg");
      break;
    case 6:
      rejected = !(NonEmpty(w, u"softcode") && NonEmpty(w, u"personAccount") &&
                   NonEmpty(w, u"token") && NonEmpty(w, u"origin"));
      code = GetADPicture(p, gBuffer.data());
      if (code == 0) {
        const std::u16string answer = s.picture.empty() ? w : s.picture;
        FUZZ_CHECK(BufferText() == qv::platform::WideToNarrow(qv::fuzz::UpToZero(answer)) ||
                       answer.find(u'\0') != std::u16string::npos,
                   "picture answer");
      }
      break;
    case 7:
      rejected = !(NonEmpty(w, u"mobile") && NonEmpty(w, u"content") && NonEmpty(w, u"token") &&
                   NonEmpty(w, u"object"));
      code = SendShortMsg(p);
      if (!rejected) FUZZ_CHECK(code == s.number, "SendShortMsg passes the center's result");
      break;
    case 8:
      checks = false;
      TriggerGetData(p);
      break;
    case 9:
      checks = false;
      SetNetProxy(p);
      break;
    case 10:
      rejected = !(NonEmpty(w, u"taxpayerNo") && NonEmpty(w, u"personAccount") &&
                   NonEmpty(w, u"token") && Number(w, u"msgID") && NonEmpty(w, u"needRemind"));
      code = SetContentRemind(p);
      break;
    case 11: {
      // The export writes its answer over the parameters, so the buffer has at least the
      // documented size, and more when the input is longer.
      std::vector<char> buffer(std::max<size_t>(params.size() + 1, QV_ADDLOCAL_BUFFER_SIZE));
      std::memcpy(buffer.data(), params.c_str(), params.size() + 1);
      // Empty text has its own code, -1, and so is kept apart from a rejection by the key rule.
      const bool empty = params.empty() || params[0] == '\0';
      rejected = !empty && !(NonEmpty(w, u"taxpayerNo") && NonEmpty(w, u"personAccount"));
      code = AddLocalMsg(buffer.data());
      if (empty) FUZZ_CHECK(code == -1, "empty text");
      if (code == 0) {
        FUZZ_CHECK(std::string(buffer.data()) == "msgID=" + std::to_string(s.number), "msgID");
        FUZZ_CHECK(gNewMsgs == 1, "the host hears of its message");
      }
      if (code == 1 || code == -1) FUZZ_CHECK(gCenter->calls == 0, "rejected: no center call");
      checks = false;
      break;
    }
    case 12: {
      const std::string account = in.ConsumeRandomLengthString(64);
      // Only the third argument can cause a rejection; the null first argument and the arbitrary
      // account do not.
      rejected = w.empty();
      code = ModifyMsgState(nullptr, account.c_str(), p);
      if (!rejected) {
        FUZZ_CHECK(code == s.number, "ModifyMsgState passes the center's result");
        FUZZ_CHECK(gStates == (s.number == 0 ? 1 : 0), "state text on success only");
      }
      break;
    }
    case 13:
      RegisterNewMsgCallBack(OnNewMsg);
      checks = false;
      break;
    case 14:
      RegisterStateCallBack(OnState);
      checks = false;
      break;
    case 15:
      RemoveMsgCallBack();
      checks = false;
      break;
    case 16:
      // Center and callbacks are put back at once, so later inputs find the same state as the
      // first.
      Release();
      Attach();
      RegisterNewMsgCallBack(OnNewMsg);
      RegisterStateCallBack(OnState);
      checks = false;
      break;
    case 17: {  // a new-content notification
      // Points into the script's own vector, unlike the blocks from Fill, so the records stay
      // owned by the script.
      MsgRecordArray array{s.records.data(), static_cast<int32_t>(s.records.size()),
                           static_cast<int32_t>(s.records.size())};
      const std::u16string account = qv::fuzz::ConsumeText(in, 16);
      const bool answer = qv::CQuenvar::Instance()->sink.OnNewContentArrived(
          in.ConsumeBool() ? nullptr : account.c_str(), u"91", &array);
      FUZZ_CHECK(answer, "answered true");
      FUZZ_CHECK(gNewMsgs == (s.records.empty() ? 0 : 1), "one callback per notification");
      // Leaves before the common checks, which would judge a code that no export has set.
      return 0;
    }
    case 18: {
      const std::u16string biz = qv::fuzz::ConsumeText(in, 16);
      FUZZ_CHECK(
          qv::CQuenvar::Instance()->sink.OnMsgStateChanged(s.total, biz.c_str(), s.number, 1),
          "state answered true");
      FUZZ_CHECK(gStates == 1, "state callback");
      return 0;
    }
    case 19: {
      FUZZ_CHECK(qv::CQuenvar::Instance()->sink.OnStateTextNotify(w.c_str()), "text answered true");
      FUZZ_CHECK(gStates == 1 && gLastState == qv::platform::WideToNarrow(w), "text arrives");
      return 0;
    }
  }
  if (checks) {
    // A rejection must give 1. The reverse is looser: SendShortMsg and ModifyMsgState pass on a
    // scripted number that may itself be 1, and the three exports that fill the result buffer may
    // answer 1 for accepted parameters too.
    FUZZ_CHECK((code == 1) == rejected || (!rejected && code == 1 && (op == 7 || op == 12)) ||
                   (!rejected && code == 1 && (op == 0 || op == 1 || op == 6)),
               "the checks follow the key rule");
    if (rejected) FUZZ_CHECK(code == 1 && gCenter->calls == 0, "rejected: no center call");
    // GetUnreadMsgCount examines no answer of the center.
    if (!rejected && op != 7 && op != 12 && !(code == 1 && (op == 0 || op == 1 || op == 6)))
      FUZZ_CHECK(code == (s.result || op == 2 ? 0 : 2), "the center's answer decides");
  }
  // Holds for each 1 from these exports, whether or not the key rule caused it.
  if (code == 1 && (op == 0 || op == 1 || op == 6)) {
    FUZZ_CHECK(static_cast<unsigned char>(gBuffer[0]) == 0x5A, "buffer untouched when rejected");
  }
  return 0;
}
