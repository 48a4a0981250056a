// The JSON producers: the list entry, the list document of GetMsgList (through a fake message
// service) as UTF-16, UTF-8 and through a code page's table, the new-message JSON and the state
// JSON. Every output must parse as strict JSON, and
// every value must come back as it went in: texts up to their first zero unit, integers exactly,
// "appointment" as the Base64 of the UTF-8 text, "origin" bare only when it is a JSON number.
#include <string>
#include <vector>

#include "core/adapter.h"
#include "fuzz_common.h"
#include "json_reader.h"
#include "messages/json_text.h"
#include "messages/list_render.h"
#include "messages/notify_json.h"
#include "messages/records.h"
#include "null_service.h"
#include "platform/common_folder_seam.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace {

namespace json = qv::test::json;
using qv::fuzz::UpToZero;

// Every comparison passes both sides through this conversion, so an unpaired surrogate is changed
// the same way in the document and in the expected text.
std::string U8(std::u16string_view s) { return qv::utf8::ToUtf8(s); }

// Draws one record. A text whose flag comes out false keeps its default, so records with few texts
// set are as easy to reach as full ones.
MsgRecord ConsumeRecord(FuzzedDataProvider& in) {
  MsgRecord r;
  r.ID = in.ConsumeIntegral<int32_t>();
  r.isRead = in.ConsumeIntegral<int32_t>();
  r.isHandle = in.ConsumeIntegral<int32_t>();
  // The order of this array decides which input bytes fill which text; changing it gives saved
  // inputs another meaning.
  std::u16string* texts[] = {&r.bizCode, &r.title,          &r.bizName,      &r.dataType,
                             &r.level,   &r.validStartDate, &r.validEndDate, &r.publishDate,
                             &r.origin,  &r.appointment};
  for (std::u16string* t : texts) {
    if (in.ConsumeBool()) *t = qv::fuzz::ConsumeText(in, 24);
  }
  return r;
}

// A missing key aborts here, so callers can use the reference without a check. It points into v
// and must not outlive it.
const json::Value& Member(const json::Value& v, const char* key) {
  const json::Value* m = v.Find(key);
  FUZZ_CHECK(m != nullptr, key);
  return *m;
}

// The expected text ends at the first zero unit: a value of "ab", a zero and "cd" must come back
// as "ab".
void ExpectText(const json::Value& obj, const char* key, const std::u16string& value) {
  const json::Value& m = Member(obj, key);
  FUZZ_CHECK(m.IsString(), key);
  FUZZ_CHECK(m.string == U8(UpToZero(value)), key);
}

// The expected value is 64 bits wide, so any int32_t, negative ones included, and a record count
// compare without narrowing.
void ExpectInt(const json::Value& obj, const char* key, int64_t value) {
  const json::Value& m = Member(obj, key);
  FUZZ_CHECK(m.IntIf() == value, key);
}

// Numbers are compared by spelling, not by value: an origin of 1.50 must come back as 1.50, not
// 1.5. Text such as 007 is no JSON number, because of its leading zeros, and belongs in quotes.
void ExpectOrigin(const json::Value& obj, const std::u16string& origin) {
  const json::Value& m = Member(obj, "origin");
  const std::u16string_view text = UpToZero(origin);
  if (qv::json::IsJsonNumber(text)) {
    FUZZ_CHECK(m.IsNumber() && m.number == U8(text), "origin as a number");
  } else {
    FUZZ_CHECK(m.IsString() && m.string == U8(text), "origin as a string");
  }
}

// One entry of a list document.
void CheckListEntry(const json::Value& e, const MsgRecord& r) {
  // The checks below look up 13 names, so a count of 13 leaves no room for an extra key. A field
  // added to the entry needs both a new check and a new count.
  FUZZ_CHECK(e.IsObject() && e.keys.size() == 13, "entry keys");
  ExpectInt(e, "ID", r.ID);
  ExpectText(e, "title", r.title);
  ExpectInt(e, "isRead", r.isRead);
  ExpectInt(e, "isHandle", r.isHandle);
  ExpectText(e, "bizCode", r.bizCode);
  ExpectText(e, "bizName", r.bizName);
  ExpectText(e, "dataType", r.dataType);
  ExpectText(e, "level", r.level);
  ExpectText(e, "validStartDate", r.validStartDate);
  ExpectText(e, "validEndDate", r.validEndDate);
  ExpectText(e, "publishDate", r.publishDate);
  // Worked case: the text "ab" is two UTF-8 bytes and must appear as "YWI=". The cut at the first
  // zero unit comes before the encoding.
  const json::Value& appointment = Member(e, "appointment");
  const std::u16string_view a = UpToZero(r.appointment);
  FUZZ_CHECK(appointment.IsString() &&
                 appointment.string == (a.empty() ? std::string() : qv::fuzz::Base64(U8(a))),
             "appointment");
  ExpectOrigin(e, r.origin);
}

// Prints the whole document before aborting, since the failed property alone would not show what
// was malformed. The value is returned as a copy and does not depend on the local result.
json::Value Parse(const std::u16string& doc) {
  auto v = json::ParseUtf8(U8(doc));
  if (!v) std::fprintf(stderr, "not JSON:\n%s\n", U8(doc).c_str());
  FUZZ_CHECK(v.has_value(), "output parses as JSON");
  return *v;
}

// The UTF-8 form of a wide document whose unpaired surrogates, which stand only inside string
// values, UTF-8 cannot hold: each is written as the escape of U+FFFD.
std::string Utf8OfDocument(std::u16string_view doc) {
  std::u16string escaped;
  for (size_t i = 0; i < doc.size(); ++i) {
    const char16_t c = doc[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    // A high surrogate counts as paired only when a low one follows directly, and both are then
    // consumed together. In D83D D83D DE00 the first unit is alone and becomes the escape, while
    // the other two stay a pair.
    if (high && i + 1 < doc.size() && doc[i + 1] >= 0xDC00 && doc[i + 1] <= 0xDFFF) {
      escaped.append(doc.substr(i, 2));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      escaped.append(u"\\ufffd");
    } else {
      escaped.push_back(c);
    }
  }
  return U8(escaped);
}

// A message service that hands over the fuzzer's records; its other operations do nothing.
class FakeCenter final : public IMsgCenter, public qv::test::NullService {
 public:
  std::vector<MsgRecord> records;
  // Drawn separately from records, so it need not match their number; the document must repeat
  // this value and not a count of its own.
  int32_t total = 0;
  bool result = true;

  bool QV_CALL TriggerGetData(const char16_t*, int32_t) override { return true; }
  // One object answers both as center and as service, so a single set of fields controls what the
  // adapter sees.
  IMsgService* QV_CALL GetMsgService() override { return this; }
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify*) override { return true; }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify*) override { return true; }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify*) override { return true; }
  bool QV_CALL OpenReader(const char16_t*, int32_t, const char16_t*) override { return true; }
  // Declaring this overload hides those inherited under the same name; the using-declaration after
  // it makes them visible again.
  bool QV_CALL AddLocalMsg(const char16_t*) override { return true; }
  using qv::test::NullService::AddLocalMsg;

  // The total is written in every case, and the records are handed over even when the result is
  // false, so the caller also meets a failed call that filled the array. With no records the array
  // is left as it came.
  bool QV_CALL GetMsgList(const char16_t*, int32_t* t, MsgRecordArray* out, int32_t) override {
    *t = total;
    if (!records.empty()) {
      // The memory is raw, so each record is constructed in place instead of assigned. The block
      // leaves through out; nothing in this class keeps or frees it.
      auto* block = static_cast<MsgRecord*>(std::malloc(records.size() * sizeof(MsgRecord)));
      for (size_t i = 0; i < records.size(); ++i) new (&block[i]) MsgRecord(records[i]);
      out->records = block;
      out->count = static_cast<int32_t>(records.size());
      out->capacity = out->count;
    }
    return result;
  }
  bool QV_CALL GetLatestMsgList(const char16_t*, MsgRecordArray*, int32_t) override {
    return false;
  }
};

void CheckList(FuzzedDataProvider& in, std::vector<MsgRecord>& records) {
  // Center and adapter are set up on the first call and live as long as the process, because the
  // adapter keeps a pointer to the center. All three fields must therefore be set again on each
  // run, or values from an earlier input would leak into this one.
  static FakeCenter* const center = new FakeCenter();
  static qv::CQuenvar* const adapter = [] {
    qv::CQuenvar* a = qv::CQuenvar::Instance();
    a->center = center;
    return a;
  }();
  center->records = records;
  center->total = in.ConsumeIntegral<int32_t>();
  // Most runs succeed, so the document checks get most of the time. An exhausted input yields
  // probability 0 and so a successful call.
  center->result = in.ConsumeProbability<float>() < 0.95f;
  // The exports guarantee both at least 1; large values test the page arithmetic.
  const int32_t pageNo = in.ConsumeIntegralInRange<int32_t>(1, in.ConsumeBool() ? 5 : INT32_MAX);
  const int32_t pageSize = in.ConsumeIntegralInRange<int32_t>(1, in.ConsumeBool() ? 8 : INT32_MAX);
  // A marker text: if it is still there afterwards, nothing was written.
  std::u16string out = u"untouched";
  // The GetMsgList export's path: the adapter's list call, then the page's document.
  bool ok;
  {
    // The guard holds the fetched list only within this block, so rendering has to happen here;
    // the checks below use the finished text and their own records.
    qv::RecordArrayGuard list;
    int32_t total = 0;
    ok = adapter->FetchMsgList(u"params;", list, &total);
    if (ok && (*list).count > 0 && (*list).records != nullptr) {
      qv::listdoc::RenderUtf16(qv::listdoc::MsgListPage(*list, pageNo, pageSize, total), out);
    }
  }
  FUZZ_CHECK(ok == center->result, "the center's answer");
  // A successful call without records also leaves the output alone, which differs from a page past
  // the end: that one still gives a document, with an empty list.
  if (!ok || records.empty()) {
    FUZZ_CHECK(out == u"untouched", "out left alone");
    return;
  }
  const json::Value doc = Parse(out);
  ExpectInt(doc, "total", center->total);
  const json::Value& list = Member(doc, "msgList");
  FUZZ_CHECK(list.IsArray(), "msgList");
  // Computed in 64 bits because both factors can reach INT32_MAX. With 6 records and a page size
  // of 4, page 2 starts at 4 and holds min(4, 2) = 2 entries; page 3 starts at 8 and holds none.
  const int64_t start = (static_cast<int64_t>(pageNo) - 1) * pageSize;
  const int64_t count = static_cast<int64_t>(records.size());
  const int64_t expected = start >= count ? 0 : std::min<int64_t>(pageSize, count - start);
  FUZZ_CHECK(static_cast<int64_t>(list.size()) == expected, "entries of the page");
  for (size_t i = 0; i < list.size(); ++i)
    CheckListEntry(list[i], records[static_cast<size_t>(start) + i]);
}

// A table with every form: a unit held as one byte, as two, and not held.
const std::vector<uint16_t>& MixedTable() {
  static const std::vector<uint16_t> table = [] {
    // Indexed directly by UTF-16 unit; 0 means not held. Entries below 0x80 stay 0, as ASCII is
    // copied without a lookup.
    std::vector<uint16_t> t(65536, 0);
    // The counter is wider than a unit: a 16-bit one would wrap after 0xFFFF and the loop would
    // not end.
    for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
      switch (u % 3) {
        case 0:
          t[u] = static_cast<uint16_t>(0x80 + u % 0x80);
          break;
        case 1:
          // The lead byte runs from 0x81 to 0xB0 and the trail byte from 0x40 to 0xFE, so a trail
          // can equal an ASCII backslash and must still be written raw. Unit 0x82 gives lead 0xA3
          // and trail 0xC2.
          t[u] = static_cast<uint16_t>(((0x81 + u % 0x30) << 8) | (0x40 + u % 0xBF));
          break;
        default:
          break;
      }
    }
    return t;
  }();
  return table;
}

// The wide document through `table`, unit by unit: what the table renderer must write.
std::string TableFormOfDocument(std::u16string_view wide, const uint16_t* table) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  auto escape = [&](char16_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  };
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    // JSON syntax and escapes already present in the wide document are ASCII and pass through
    // unchanged.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      escape(c);
      escape(wide[++i]);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      escape(0xFFFD);
    } else if (table[c] == 0) {
      escape(c);
    } else if (table[c] < 0x100) {
      // Values below 0x100 are one byte; larger ones go out lead byte first, so 0xA3C2 becomes A3,
      // then C2.
      out.push_back(static_cast<char>(table[c]));
    } else {
      out.push_back(static_cast<char>(table[c] >> 8));
      out.push_back(static_cast<char>(table[c] & 0xFF));
    }
  }
  return out;
}

}  // namespace

// libFuzzer calls this once before the first input, so the folder is replaced before CheckList
// first asks for the adapter.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::platform::SetSystemCommonFolderForTesting(u"/nonexistent-quenvar-fuzz/");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<MsgRecord> records(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (MsgRecord& r : records) r = ConsumeRecord(in);
  // A random 32-bit ID would hardly ever be -1, so it is forced in about half of the runs that
  // have records.
  if (!records.empty() && in.ConsumeBool()) records[0].ID = -1;  // the marker form

  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: {  // a page written straight as UTF-8 and as UTF-16, with exact room and one less
      const qv::listdoc::ListPage page{records.data(), records.size(),
                                       in.ConsumeIntegral<int32_t>()};
      std::u16string wide;
      FUZZ_CHECK(qv::listdoc::RenderUtf16(page, wide), "no limit");
      const json::Value doc = Parse(wide);
      const json::Value& list = Member(doc, "msgList");
      FUZZ_CHECK(list.IsArray() && list.size() == records.size(), "entries of the page");
      for (size_t i = 0; i < list.size(); ++i) CheckListEntry(list[i], records[i]);
      const std::string expected = Utf8OfDocument(wide);
      // One byte more than the text, for the terminating zero, which the returned length does not
      // count.
      std::vector<char> out(expected.size() + 1);
      FUZZ_CHECK(json::ParseUtf8(expected).has_value(), "UTF-8 document parses");
      // With SSE2 alone and with what this processor has beyond it: the same bytes.
      for (const qv::json::Isa isa : {qv::json::Isa::kSse2, qv::json::BestIsa()}) {
        const qv::json::ToUtf8 to{isa};
        FUZZ_CHECK(qv::listdoc::RenderUtf8(page, out.data(), out.size(), to) == expected.size(),
                   "UTF-8 document fits exactly");
        // Reading up to the first zero also proves that the terminator is in place and that no
        // zero byte stands inside the document.
        FUZZ_CHECK(std::string(out.data()) == expected, "UTF-8 document is the wide one");
        // This room holds the text but not its terminator, and must be refused rather than filled
        // with an unterminated document.
        FUZZ_CHECK(
            qv::listdoc::RenderUtf8(page, out.data(), out.size() - 1, to) == qv::listdoc::kNoFit,
            "one byte short does not fit");
      }
      break;
    }
    case 1:
      CheckList(in, records);
      break;
    case 4: {  // a page through a code page's table, with exact room and one less
      const qv::listdoc::ListPage page{records.data(), records.size(),
                                       in.ConsumeIntegral<int32_t>()};
      const std::vector<uint16_t>& table = MixedTable();
      std::u16string wide;
      FUZZ_CHECK(qv::listdoc::RenderUtf16(page, wide), "no limit");
      // The expected bytes come from the wide document, because the output is not UTF-8 and many
      // units share the same bytes, so it cannot be read back.
      const std::string expected = TableFormOfDocument(wide, table.data());
      std::vector<char> out(expected.size() + 1);
      FUZZ_CHECK(
          qv::listdoc::RenderTable(page, table.data(), out.data(), out.size()) == expected.size(),
          "table document fits exactly");
      FUZZ_CHECK(std::string(out.data()) == expected, "table document is the wide one");
      FUZZ_CHECK(qv::listdoc::RenderTable(page, table.data(), out.data(), out.size() - 1) ==
                     qv::listdoc::kNoFit,
                 "one byte short does not fit");
      break;
    }
    case 2: {  // new-message JSON
      const bool allowMarker = in.ConsumeBool();
      const std::u16string doc =
          qv::BuildNewMsgJson(records.data(), static_cast<int32_t>(records.size()), allowMarker);
      const json::Value v = Parse(doc);
      // The marker needs all three conditions. Its total is 0 although the list has one entry; two
      // records of which the first has ID -1 are ordinary and give total 2.
      const bool marker = allowMarker && records.size() == 1 && records[0].ID == -1;
      ExpectInt(v, "total", marker ? 0 : static_cast<int64_t>(records.size()));
      const json::Value& list = Member(v, "msgList");
      FUZZ_CHECK(list.IsArray() && list.size() == records.size(), "msgList");
      for (size_t i = 0; i < records.size(); ++i) {
        const json::Value& e = list[i];
        const MsgRecord& r = records[i];
        // A marker entry lacks "appointment", hence 7 keys instead of 8.
        FUZZ_CHECK(e.keys.size() == (marker ? 7u : 8u), "keys of a new message");
        ExpectInt(e, "ID", r.ID);
        ExpectText(e, "bizCode", r.bizCode);
        ExpectText(e, "title", r.title);
        ExpectText(e, "publishDate", r.publishDate);
        ExpectText(e, "validStartDate", r.validStartDate);
        ExpectText(e, "validEndDate", r.validEndDate);
        // Unlike in the list document, origin is a string here even when it reads as a number.
        ExpectText(e, "origin", r.origin);
        // An ordinary entry has the key with an empty text, whatever the record's own appointment
        // holds.
        if (!marker) ExpectText(e, "appointment", u"");
      }
      break;
    }
    case 3: {  // state JSON
      const int32_t id = in.ConsumeIntegral<int32_t>();
      const int32_t state = in.ConsumeIntegral<int32_t>();
      const int32_t stateType = in.ConsumeIntegral<int32_t>();
      const bool null = in.ConsumeBool();
      const std::u16string biz = qv::fuzz::ConsumeText(in, 64);
      // The text goes in as a bare pointer, so it ends at its first zero unit, as ExpectText
      // assumes. A null pointer must give an empty "BizCode", not a missing key.
      const json::Value v =
          Parse(qv::BuildStateJson(id, null ? nullptr : biz.c_str(), state, stateType));
      FUZZ_CHECK(v.IsArray() && v.size() == 1 && v[0].keys.size() == 4, "state shape");
      ExpectInt(v[0], "ID", id);
      ExpectText(v[0], "BizCode", null ? u"" : biz);
      ExpectInt(v[0], "State", state);
      ExpectInt(v[0], "StateType", stateType);
      break;
    }
  }
  return 0;
}
