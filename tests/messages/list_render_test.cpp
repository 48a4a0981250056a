// The one-pass renderer against the straightforward document: the entry appended piece by piece
// into UTF-16, then narrowed as a JSON document by the conversion (the path the library took on
// every code page but UTF-8 before its narrowing tables). Random pages of every kind of text in
// every code page a thread can take (natively the test locales, under Wine the process's code
// page and those SetThreadLocale reaches), with exactly enough room and one byte less; the
// callbacks' documents the same way; and the tables' first use from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "json_reader.h"
#include "messages/json_text.h"
#include "messages/list_render.h"
#include "messages/notify_json.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "random_records.h"
#include "test_text.h"

// (LeakSanitizer suppresses glibc's newlocale leak for this executable: code_page_text_test.cpp.)

namespace {

using qv::listdoc::ListPage;
using Kind = qv::platform::JsonNarrowing::Kind;
using qv::test::Generator;

// ---- The reference: one wide document, then one narrowing of the whole --------------------------

// Unit by unit, a clean run copied whole.
void AppendEscaped(std::u16string& out, const std::u16string& value) {
  const std::u16string_view text = qv::json::UpToZero(value);
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c != u'"' && c != u'\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    static constexpr char16_t kShort[] = u"btn?fr";  // \b \t \n, \f \r
    if (c == u'"' || c == u'\\') {
      out.push_back(u'\\');
      out.push_back(c);
    } else if (c >= 0x08 && c <= 0x0D && c != 0x0B) {
      out.push_back(u'\\');
      out.push_back(kShort[c - 0x08]);
    } else {
      static constexpr char16_t kHex[] = u"0123456789abcdef";
      const char16_t esc[6] = {u'\\', u'u', u'0', u'0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
      out.append(esc, 6);
    }
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendPieceAndText(std::u16string& out, std::u16string_view piece,
                        const std::u16string& value) {
  out.append(piece);
  AppendEscaped(out, value);
}

void AppendOrigin(std::u16string& out, const std::u16string& origin) {
  const std::u16string_view value = qv::json::UpToZero(origin);
  if (qv::json::IsJsonNumber(value)) {
    out.append(value);
    return;
  }
  out.push_back(u'"');
  AppendEscaped(out, origin);
  out.push_back(u'"');
}

void AppendEntry(std::u16string& out, const MsgRecord& r) {
  namespace json = qv::json;
  out.append(u"{\"ID\":");
  json::AppendInt(out, r.ID);
  AppendPieceAndText(out, u",\"title\":\"", r.title);
  out.append(u"\",\"isRead\":");
  json::AppendInt(out, r.isRead);
  out.append(u",\"isHandle\":");
  json::AppendInt(out, r.isHandle);
  AppendPieceAndText(out, u",\"bizCode\":\"", r.bizCode);
  AppendPieceAndText(out, u"\",\"bizName\":\"", r.bizName);
  AppendPieceAndText(out, u"\",\"dataType\":\"", r.dataType);
  AppendPieceAndText(out, u"\",\"level\":\"", r.level);
  AppendPieceAndText(out, u"\",\"validStartDate\":\"", r.validStartDate);
  AppendPieceAndText(out, u"\",\"validEndDate\":\"", r.validEndDate);
  AppendPieceAndText(out, u"\",\"publishDate\":\"", r.publishDate);
  out.append(u"\",\"appointment\":\"");
  if (!r.appointment.empty()) qv::test::AppendBase64(out, json::UpToZero(r.appointment));
  out.append(u"\",\"origin\":");
  AppendOrigin(out, r.origin);
  out.append(u"},");
}

std::u16string WideDocument(const ListPage& page) {
  std::u16string doc = u"{\"msgList\":[";
  for (size_t i = 0; i < page.count; ++i) AppendEntry(doc, page.records[i]);
  if (page.count > 0) doc.pop_back();
  doc.append(u"],\"total\":");
  qv::json::AppendInt(doc, page.total);
  doc.push_back(u'}');
  return doc;
}

// One narrowing of the wide document with its zero, in `capacity` bytes, as the exports did it:
// result 1 and the buffer as it was when it does not fit.
int32_t ReferenceToHost(const ListPage& page, std::vector<char>& buffer, size_t capacity) {
  const std::u16string wide = WideDocument(page);
  const size_t needed = qv::platform::JsonNarrowSize(wide);
  if (needed + 1 > capacity) return 1;
  const size_t n = qv::platform::JsonToNarrowInto(wide, buffer.data(), capacity - 1);
  buffer[n] = '\0';
  return 0;
}

// The renderer's own UTF-16 document and bounded conversion, as RenderToHost did it on every code
// page but UTF-8 before the tables (and still does on a code page no table describes).
int32_t ConversionToHost(const ListPage& page, char* buffer, size_t capacity) {
  std::u16string wide;
  if (!qv::listdoc::RenderUtf16(page, wide, 2 * (capacity - 1))) return 1;
  std::unique_ptr<char[]> scratch(new char[capacity]);
  const size_t n = qv::platform::JsonToNarrowBounded(wide, scratch.get(), capacity - 1);
  if (n == qv::listdoc::kNoFit) return 1;
  scratch[n] = '\0';
  std::memcpy(buffer, scratch.get(), n + 1);
  return 0;
}

// The text a host reads back from a value: decoded from its code page, up to the first zero, an
// unpaired surrogate as U+FFFD.
std::string ReadBack(const std::u16string& text) {
  return qv::test::Utf8(qv::json::UpToZero(text));
}

// The document, decoded from the code page as a host reads it, parses and gives back every text.
// (Not as it stands: a double-byte code page's trail byte may be 0x5C. Not where decoding does not
// give the ASCII bytes back: glibc's Shift-JIS reads 0x5C as U+00A5.)
void ExpectExactTexts(const ListPage& page, const std::string& narrow) {
  if (qv::test::Wide("\\\"") != u"\\\"") return;
  std::string error;
  const auto doc = qv::test::json::Parse(qv::test::Utf8(qv::test::Wide(narrow)), &error);
  ASSERT_TRUE(doc) << error;
  const auto* list = doc->Find("msgList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->array.size(), page.count);
  for (size_t i = 0; i < page.count; ++i) {
    const MsgRecord& r = page.records[i];
    const auto& e = list->array[i];
    const std::pair<const char*, const std::u16string*> texts[] = {
        {"title", &r.title},
        {"bizCode", &r.bizCode},
        {"bizName", &r.bizName},
        {"dataType", &r.dataType},
        {"level", &r.level},
        {"validStartDate", &r.validStartDate},
        {"validEndDate", &r.validEndDate},
        {"publishDate", &r.publishDate}};
    for (const auto& [key, text] : texts) {
      const auto* v = e.Find(key);
      ASSERT_NE(v, nullptr) << key;
      EXPECT_EQ(v->string, ReadBack(*text)) << key;
    }
  }
}

void ComparePages(uint32_t seed, int rounds) {
  Generator g(seed);
  for (int round = 0; round < rounds; ++round) {
    std::vector<MsgRecord> records(1 + g.Below(10));
    for (MsgRecord& r : records) r = g.Record();
    const auto count = static_cast<int32_t>(records.size());
    const int32_t pageNo = g.Below(4) == 0 ? INT32_MAX : static_cast<int32_t>(1 + g.Below(4));
    const int32_t pageSize = g.Below(4) == 0 ? INT32_MAX : static_cast<int32_t>(1 + g.Below(8));
    const ListPage page = qv::listdoc::PageOf(records.data(), count, pageNo, pageSize, g.Int());
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);

    // The wide document itself.
    std::u16string wide;
    ASSERT_TRUE(qv::listdoc::RenderUtf16(page, wide));
    ASSERT_EQ(wide, WideDocument(page));

    std::vector<char> expected(qv::platform::JsonNarrowSize(wide) + 1);
    ASSERT_EQ(ReferenceToHost(page, expected, expected.size()), 0);
    const size_t size = expected.size();  // the document and its zero
    if (round % 10 == 0) ExpectExactTexts(page, expected.data());
    // At a UTF-8 code page, with SSE2 alone and with what this processor has beyond it.
    if (qv::platform::ThreadJsonNarrowing().kind == Kind::kUtf8) {
      for (const qv::json::Isa isa : {qv::json::Isa::kSse2, qv::json::BestIsa()}) {
        std::vector<char> out(size + 16, '#');
        ASSERT_EQ(qv::listdoc::RenderUtf8(page, out.data(), size, {isa}), size - 1);
        ASSERT_EQ(std::string(out.data()), std::string(expected.data()));
        EXPECT_EQ(qv::listdoc::RenderUtf8(page, out.data(), size - 1, {isa}), qv::listdoc::kNoFit);
      }
    }
    // Exactly enough room, one byte less, and plenty: the bytes beyond stay as they were.
    for (size_t capacity : {size, size - 1, size + 100}) {
      std::vector<char> buffer(capacity + 16, '#');
      std::vector<char> converted(capacity + 16, '#');
      const int32_t result = qv::listdoc::RenderToHost(page, buffer.data(), capacity);
      EXPECT_EQ(ConversionToHost(page, converted.data(), capacity), capacity < size ? 1 : 0);
      if (capacity < size) {
        EXPECT_EQ(result, 1) << capacity;
        EXPECT_EQ(buffer, std::vector<char>(capacity + 16, '#'));
      } else {
        ASSERT_EQ(result, 0) << capacity;
        ASSERT_EQ(std::string(buffer.data()), std::string(expected.data())) << capacity;
        EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()),
                  std::string(buffer.size() - size, '#'));
        EXPECT_EQ(std::string(converted.data()), std::string(expected.data())) << capacity;
      }
    }
  }
}

// The callbacks' documents: the same bytes as the UTF-16 document narrowed by the conversion.
void CompareNotifications(uint32_t seed, int rounds) {
  Generator g(seed);
  for (int round = 0; round < rounds; ++round) {
    std::vector<MsgRecord> records(1 + g.Below(4));
    for (MsgRecord& r : records) r = g.Record();
    if (g.Below(3) == 0) records.resize(1), records[0].ID = -1;  // the marker form
    const auto count = static_cast<int32_t>(records.size());
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
    for (bool marker : {false, true}) {
      EXPECT_EQ(qv::NewMsgJsonForHost(records.data(), count, marker),
                qv::platform::JsonToNarrow(qv::BuildNewMsgJson(records.data(), count, marker)));
    }
    const std::u16string biz = g.Text();
    const int32_t id = g.Int();
    const int32_t state = g.Int();
    const int32_t stateType = g.Int();
    for (const char16_t* code : {biz.c_str(), static_cast<const char16_t*>(nullptr)}) {
      EXPECT_EQ(qv::StateJsonForHost(id, code, state, stateType),
                qv::platform::JsonToNarrow(qv::BuildStateJson(id, code, state, stateType)));
    }
  }
}

struct CodePage {
  const char* name;
  Kind kind;
};

// The code pages a thread can be put in. Natively the test locales (tests/messages/CMakeLists.txt
// builds them under LOCPATH): GB18030 has four-byte forms, which no table describes, so it keeps
// the conversion. Under Wine the thread's locale (SetThreadLocale) picks its code page.
std::vector<CodePage> ThreadCodePages() {
#if defined(_WIN32)
  return {{"cp936", Kind::kTable}, {"cp1252", Kind::kTable}, {"cp932", Kind::kTable}};
#else
  return {{"C.UTF-8", Kind::kUtf8},          {"C", Kind::kTable},
          {"zh_CN.GBK", Kind::kTable},       {"en_US.CP1252", Kind::kTable},
          {"ja_JP.SHIFT_JIS", Kind::kTable}, {"zh_CN.GB18030", Kind::kConvert}};
#endif
}

bool Enter(const CodePage& page) {
  if (std::strcmp(page.name, "C") == 0) return qv::platform::UseCLocaleOnThisThread();
  return qv::platform::UseLocaleOnThisThread(page.name);
}

// Runs body() on a thread of its own in `page`; false when this machine cannot enter it.
template <typename Body>
bool OnThreadIn(const CodePage& page, Body&& body) {
  bool entered = false;
  std::thread([&] {
    entered = Enter(page);
    if (!entered) return;
    EXPECT_EQ(qv::platform::ThreadJsonNarrowing().kind, page.kind) << page.name;
    body();
  }).join();
  return entered;
}

TEST(ListRenderer, RandomPagesGiveTheBytesOfTheWideDocumentNarrowed) {
  // The thread's own code page: natively the process's locale; under Wine 936, 1252, 932, or the
  // UTF-8 host's 65001 (its main thread only), which takes the UTF-8 path.
  if (qv::test::TestCodePage() != 0) {
    EXPECT_EQ(qv::platform::ThreadJsonNarrowing().kind,
              qv::test::TestCodePage() == 65001 ? Kind::kUtf8 : Kind::kTable);
  }
  for (uint32_t seed = 1; seed <= 40; ++seed) ComparePages(seed, 50);
  for (uint32_t seed = 1; seed <= 10; ++seed) CompareNotifications(seed, 20);
}

TEST(ListRenderer, RandomPagesInEveryCodePageAThreadCanTake) {
  int entered = 0;
  for (const CodePage& page : ThreadCodePages()) {
    SCOPED_TRACE(page.name);
    if (OnThreadIn(page, [&] {
          for (uint32_t seed = 100; seed <= 115; ++seed) ComparePages(seed, 50);
          for (uint32_t seed = 100; seed <= 105; ++seed) CompareNotifications(seed, 20);
        })) {
      ++entered;
    } else {
      std::printf("no locale %s on this machine: skipped\n", page.name);
    }
  }
  EXPECT_GE(entered, 1);
}

// glibc's Shift-JIS and EUC-JP write U+00A5 as 0x5C and U+203E as 0x7E and call it exact: in a
// JSON document that byte is a backslash (or a tilde) to every reader. Such a character is escaped,
// by the table and by the conversion alike.
TEST(ListRenderer, AnAsciiByteNeverStandsForACharacterAboveAscii) {
  int entered = 0;
  for (const char* name : {"ja_JP.SHIFT_JIS", "ja_JP.EUC-JP"}) {
    std::thread([&] {
      if (!qv::platform::UseLocaleOnThisThread(name)) return;
      ++entered;
      SCOPED_TRACE(name);
      EXPECT_EQ(qv::platform::JsonToNarrow(u"\"a\u00a5\u203e\""), "\"a\\u00a5\\u203e\"");
      MsgRecord r;
      r.title = u"a\u00a5\u203e";
      std::vector<char> buffer(4096);
      ASSERT_EQ(qv::listdoc::RenderToHost(qv::listdoc::PageOf(&r, 1, 1, 1, 1), buffer.data(),
                                          buffer.size()),
                0);
      EXPECT_NE(std::string(buffer.data()).find("\"title\":\"a\\u00a5\\u203e\""), std::string::npos)
          << buffer.data();
      EXPECT_NE(qv::NewMsgJsonForHost(&r, 1, false).find("\"title\":\"a\\u00a5\\u203e\""),
                std::string::npos);
    }).join();
  }
  if (entered == 0) GTEST_SKIP() << "no Shift-JIS or EUC-JP locale on this machine";
}

// One page rendered by many threads at once, each checking its own copy against the conversion.
void RenderTogether(const std::vector<CodePage>& pages, size_t threadsPerPage) {
  std::atomic<size_t> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const size_t total = pages.size() * threadsPerPage;
  for (size_t t = 0; t < total; ++t) {
    const CodePage page = pages[t % pages.size()];
    threads.emplace_back([&, page, t] {
      const bool entered = Enter(page);
      Generator g(static_cast<uint32_t>(1000 + t));
      std::vector<MsgRecord> records(8);
      for (MsgRecord& r : records) r = g.Record();
      const ListPage list = qv::listdoc::PageOf(records.data(), 8, 1, 8, 8);
      std::vector<char> expected(1 << 16);
      const bool fits = entered && ReferenceToHost(list, expected, expected.size()) == 0;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      if (!fits) return;
      std::vector<char> buffer(expected.size());
      EXPECT_EQ(qv::listdoc::RenderToHost(list, buffer.data(), buffer.size()), 0) << page.name;
      EXPECT_EQ(std::string(buffer.data()), std::string(expected.data())) << page.name;
      EXPECT_EQ(qv::platform::ThreadJsonNarrowing().kind, page.kind) << page.name;
    });
  }
  while (ready.load() < total) std::this_thread::yield();
  go = true;
  for (std::thread& t : threads) t.join();
}

// Run first in a process of their own as well (tests/messages/CMakeLists.txt), so that the first
// callers really build the tables.
TEST(NarrowTableFirstUse, ManyThreadsAtOneCodePage) {
#if defined(_WIN32)
  const CodePage page = ThreadCodePages()[qv::test::TestCodePage() == 1252 ? 1 : 0];
#else
  const CodePage page = ThreadCodePages()[2];  // GBK
#endif
  RenderTogether({page}, 16);
}

TEST(NarrowTableFirstUse, ThreadsOfDifferentCodePagesAtOnce) {
  RenderTogether(ThreadCodePages(), 3);
}

TEST(ListRenderer, PageOfCutsThePage) {
  std::vector<MsgRecord> records(25);
  struct Case {
    int32_t count, pageNo, pageSize;
    size_t first, n;
  };
  const Case cases[] = {
      {25, 3, 10, 20, 5},
      {5, 2, 10, 0, 0},
      {5, 1, 5, 0, 5},
      {5, 1, INT32_MAX, 0, 5},
      {5, INT32_MAX, INT32_MAX, 0, 0},
      {5, INT32_MAX, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const ListPage page = qv::listdoc::PageOf(records.data(), c.count, c.pageNo, c.pageSize, 7);
    EXPECT_EQ(page.count, c.n) << c.pageNo << "/" << c.pageSize;
    if (c.n > 0) {
      EXPECT_EQ(page.records, records.data() + c.first);
    }
    EXPECT_EQ(page.total, 7);
  }
  EXPECT_EQ(qv::listdoc::PageOf(records.data(), 0, 1, 1, 0).records, nullptr);
}

}  // namespace
