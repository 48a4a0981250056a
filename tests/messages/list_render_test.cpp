// The one-pass list renderer against the straightforward document: the entry appended piece by
// piece into UTF-16, then narrowed as a JSON document. Random pages of every kind of text, under
// the thread's code page and (on POSIX) the C locale, with exactly enough room and one byte less.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "messages/json_text.h"
#include "messages/list_render.h"
#include "platform/for_tests.h"
#include "platform/platform.h"

namespace {

using qv::listdoc::ListPage;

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

// ---- Random records ----------------------------------------------------------------------------

// Units at the edges that matter: controls, the escaped ASCII, the ends of the one-, two- and
// three-byte forms, zero, both halves of a pair alone, CJK.
constexpr char16_t kEdges[] = {0x00,   0x01,   0x08,   0x09,   0x0A,   0x0C,   0x0D,   0x1F,
                               0x20,   u'"',   u'\\',  u'/',   0x7E,   0x7F,   0x80,   0xFF,
                               0x100,  0x7FF,  0x800,  0x4E2D, 0x7A0E, 0xFF02, 0xFFFD, 0xFFFF,
                               0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xA5,   0xE9};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::u16string Text() {
    std::u16string s;
    const size_t pieces = Below(6);
    for (size_t k = 0; k < pieces; ++k) {
      switch (Below(5)) {
        case 0:  // a clean ASCII run of any length, so a special unit falls at every block offset
          for (size_t n = Below(40); n > 0; --n)
            s.push_back(static_cast<char16_t>(u'a' + Below(26)));
          break;
        case 1:
          s.push_back(kEdges[Below(std::size(kEdges))]);
          break;
        case 2:  // a supplementary character
          s.append(u"\U0001F600");
          break;
        case 3:
          for (size_t n = Below(12); n > 0; --n)
            s.push_back(static_cast<char16_t>(0x4E00 + Below(0x5000)));
          break;
        default:
          s.push_back(static_cast<char16_t>(Below(0x10000)));
      }
    }
    return s;
  }

  std::u16string Origin() {
    static const char16_t* const kOrigins[] = {u"",  u"0", u"-1",  u"3.5e+2", u"01",   u"1.",
                                               u"-", u"2", u"1E5", u"web",    u"-0.0", u"12a"};
    if (Below(3) == 0) return Text();
    std::u16string o = kOrigins[Below(std::size(kOrigins))];
    if (Below(4) == 0) o.push_back(u'\0');  // a value ends at its first zero
    return o;
  }

  int32_t Int() {
    static const int32_t kInts[] = {0, 1, -1, INT32_MIN, INT32_MAX, 10, -10, 999999999};
    if (Below(2) == 0) return kInts[Below(std::size(kInts))];
    return static_cast<int32_t>(rng_());
  }

  MsgRecord Record() {
    MsgRecord r;
    r.ID = Int();
    r.isRead = Int();
    r.isHandle = Int();
    for (std::u16string* t : {&r.title, &r.bizCode, &r.bizName, &r.dataType, &r.level,
                              &r.validStartDate, &r.validEndDate, &r.publishDate, &r.appointment}) {
      *t = Text();
    }
    if (Below(3) == 0) r.appointment.assign(Below(700), u'\u4e2d');  // past one Base64 block
    r.origin = Origin();
    return r;
  }

 private:
  std::mt19937 rng_;
};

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
    // Exactly enough room, one byte less, and plenty: the bytes beyond stay as they were.
    for (size_t capacity : {size, size - 1, size + 100}) {
      std::vector<char> buffer(capacity + 16, '#');
      const int32_t result = qv::listdoc::RenderToHost(page, buffer.data(), capacity);
      if (capacity < size) {
        EXPECT_EQ(result, 1) << capacity;
        EXPECT_EQ(buffer, std::vector<char>(capacity + 16, '#'));
      } else {
        ASSERT_EQ(result, 0) << capacity;
        ASSERT_EQ(std::string(buffer.data()), std::string(expected.data())) << capacity;
        EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()),
                  std::string(buffer.size() - size, '#'));
      }
    }
  }
}

TEST(ListRenderer, RandomPagesGiveTheBytesOfTheWideDocumentNarrowed) {
  for (uint32_t seed = 1; seed <= 40; ++seed) ComparePages(seed, 50);
}

TEST(ListRenderer, RandomPagesUnderTheCLocale) {
  std::thread([] {
    if (!qv::platform::UseCLocaleOnThisThread()) return;  // Windows: no per-thread switch
    for (uint32_t seed = 100; seed <= 110; ++seed) ComparePages(seed, 50);
  }).join();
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
