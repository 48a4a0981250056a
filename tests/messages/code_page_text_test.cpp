// Texts the host's code page cannot hold, in everything the library hands the host: in a JSON
// document such a character arrives as a \u escape, so the document stays valid and a host that
// decodes it in its code page and parses it gets the exact character back; in any other text it
// arrives as the default character, never as a look-alike of the best-fit table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/for_tests.h"
#include "platform/platform.h"
#include "qv_test.h"

#if defined(__SANITIZE_ADDRESS__)
// glibc's newlocale leaks the list it splits LOCPATH into, once per call: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
#endif

namespace qv::test {
namespace {

using scripted::ListAnswer;
using scripted::Op;

enum class Kind { kUtf8, kAscii, k1252, k936, k932 };

struct CodePage {
  const char* name;
  Kind kind;
};

// The code pages a host thread of this build can be in. Natively the locales beside UTF-8 and "C"
// come from LOCPATH (tests/messages/CMakeLists.txt builds them); Wine's code page is the process's.
std::vector<CodePage> CodePages() {
#if defined(_WIN32)
  // The suite's host threads: in the UTF-8 host run Wine leaves every thread but the main one at
  // 1252.
  if (TestCodePage() == 936) return {{"cp936", Kind::k936}};
  if (TestCodePage() == 932) return {{"cp932", Kind::k932}};
  return {{"cp1252", Kind::k1252}};
#else
  return {{"C.UTF-8", Kind::kUtf8},
          {"C", Kind::kAscii},
          {"zh_CN.GBK", Kind::k936},
          {"en_US.CP1252", Kind::k1252}};
#endif
}

bool Enter(const CodePage& page) {
#if defined(_WIN32)
  (void)page;
  return true;
#else
  switch (page.kind) {
    case Kind::kUtf8:
      return true;  // the test process's locale
    case Kind::kAscii:
      return platform::UseCLocaleOnThisThread();
    default:
      return platform::UseLocaleOnThisThread(page.name);
  }
#endif
}

// Whether the code page holds `c` exactly, from the code pages' own tables, for the characters
// of the table below.
bool Held(Kind kind, char32_t c) {
  if (c < 0x80) return true;
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // an unpaired surrogate is no character
  switch (kind) {
    case Kind::kUtf8:
      return true;
    case Kind::kAscii:
      return false;
    case Kind::k1252:
      return c == 0xA5;
    case Kind::k936:
    case Kind::k932:
      return c == 0xFF02 || c == 0xFF3C || c == 0x4E2D || c == 0x6587;
  }
  return false;
}

// Each holds characters that a best-fit table turns into JSON syntax somewhere: fullwidth
// quotation mark and reverse solidus, yen sign (0x5C under 932), U+F944 (0x5C in Wine's 936),
// a supplementary character, unpaired surrogates, CJK, and the default character itself.
const std::u16string kTexts[] = {
    u"a\uFF02,\uFF02x\uFF02:\uFF02b",
    u"tail\uFF3C",
    u"yen\u00A5",
    u"\uF944",
    u"smile\U0001F600!",
    u"lone\xD800x",
    u"\xDC00high",
    u"中文",
    u"q?\"\\/",
};

std::string Show(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// The plain narrow text must read back as `text` with each character the code page cannot hold
// replaced by the default character (one for a supplementary character, or one per unit).
bool IsPlainForm(Kind kind, std::u16string_view text, std::u16string_view back) {
  std::u16string one;
  std::u16string perUnit;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
    if (Held(kind, c)) {
      one.append(text.substr(i, pair ? 2 : 1));
      perUnit.append(text.substr(i, pair ? 2 : 1));
    } else {
      one.push_back(u'?');
      perUnit.append(pair ? u"??" : u"?");
    }
    if (pair) ++i;
  }
  return back == one || back == perUnit;
}

class CodePageTextTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
    api().RegisterStateCallBack(HostCallbacks::State(0));
    ASSERT_EQ(center().MsgSinks().size(), 1u);
    sink_ = center().MsgSinks()[0];
  }

  // Runs `body` on a host thread in `page`; false when this machine has no such locale.
  static bool OnHostThread(const CodePage& page, const std::function<void()>& body) {
    bool entered = false;
    std::thread host([&] {
      entered = Enter(page);
      if (!entered) return;
      try {
        body();
      } catch (const std::exception& e) {  // a member missing from a document
        ADD_FAILURE() << e.what();
      }
    });
    host.join();
    return entered;
  }

  // A document as a host reads it: decoded from its code page, then parsed. It must also parse
  // as it stands (every byte of syntax is ASCII).
  static json::Value HostParse(const std::string& narrow) {
    std::string error;
    EXPECT_TRUE(json::IsValid(narrow, &error)) << error << "\n" << narrow;
    auto doc = json::Parse(Utf8(Wide(narrow)), &error);
    EXPECT_TRUE(doc) << error << "\n" << narrow;
    return doc ? *doc : json::Value();
  }

  static MsgRecord Record(const std::u16string& text) {
    MsgRecord r;
    r.ID = 5;
    r.title = text;
    r.bizCode = text;
    r.origin = text;
    return r;
  }

  static void ExpectFields(const json::Value& entry, const std::u16string& text) {
    const std::string exact = Utf8(text);  // an unpaired surrogate as U+FFFD
    for (const char* key : {"title", "bizCode", "origin"}) {
      const json::Value* value = entry.Find(key);
      ASSERT_NE(value, nullptr) << key;
      EXPECT_EQ(value->string, exact) << key;
    }
  }

  IContentMsgNotify* sink_ = nullptr;
};

TEST_F(CodePageTextTest, JsonDocumentsGiveBackTheExactCharacters) {
  for (const CodePage& page : CodePages()) {
    for (const std::u16string& text : kTexts) {
      const std::string where = std::string(page.name) + " " + Show(text);
      ListAnswer answer;
      answer.records = {Record(text)};
      answer.total = 1;
      center().SetList(Op::GetMsgList, answer);
      center().SetList(Op::GetLatestMsgList, answer);
      scripted::AddLocalAnswer local;
      local.record = Record(text);
      center().SetAddLocal(local);
      HostCallbacks::Reset();

      const bool ran = OnHostThread(page, [&] {
        SCOPED_TRACE(where);  // the trace is per thread
        std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
        ASSERT_EQ(api().GetMsgList("pageNo=1;pageSize=9;taxpayerNo=t;personAccount=a;token=k;",
                                   buffer.data()),
                  0);
        ExpectFields(HostParse(buffer.data())["msgList"][0], text);
        ASSERT_EQ(api().GetLatestMsgList("taxpayerNo=t;count=9;personAccount=a;token=k;"
                                         "processType=1;",
                                         buffer.data()),
                  0);
        ExpectFields(HostParse(buffer.data())["msgList"][0], text);

        std::strcpy(buffer.data(), "taxpayerNo=t;personAccount=a;");
        ASSERT_EQ(api().AddLocalMsg(buffer.data()), 0);

        MsgRecord record = Record(text);
        MsgRecordArray one{&record, 1, 1};
        EXPECT_TRUE(sink_->OnNewContentArrived(u"a", u"t", &one));
        record.ID = -1;  // the marker form
        EXPECT_TRUE(sink_->OnNewContentArrived(u"a", u"t", &one));
        EXPECT_TRUE(sink_->OnMsgStateChanged(5, text.c_str(), 1, 2));

        const auto news = HostCallbacks::NewMsgs();
        ASSERT_EQ(news.size(), 3u);
        for (const NewMsgEvent& e : news) ExpectFields(HostParse(e.json)["msgList"][0], text);
        const auto states = HostCallbacks::States();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(HostParse(states[0].text)[0]["BizCode"].string, Utf8(text));
      });
      if (!ran) std::printf("no locale %s here: not checked\n", page.name);
    }
  }
}

TEST_F(CodePageTextTest, OtherTextsUseTheDefaultCharacterNeverALookAlike) {
  for (const CodePage& page : CodePages()) {
    for (const std::u16string& text : kTexts) {
      const std::string where = std::string(page.name) + " " + Show(text);
      scripted::PictureAnswer picture;
      picture.answer = text;
      center().SetPicture(picture);
      HostCallbacks::Reset();

      const bool ran = OnHostThread(page, [&] {
        SCOPED_TRACE(where);  // the trace is per thread
        std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
        ASSERT_EQ(api().GetADPicture("softcode=s;personAccount=a;token=k;origin=1;", buffer.data()),
                  0);
        EXPECT_TRUE(IsPlainForm(page.kind, text, Wide(buffer.data()))) << buffer.data();

        MsgRecord record = Record(u"r");
        MsgRecordArray one{&record, 1, 1};
        EXPECT_TRUE(sink_->OnNewContentArrived(text.c_str(), text.c_str(), &one));
        EXPECT_TRUE(sink_->OnStateTextNotify(text.c_str()));
        const auto news = HostCallbacks::NewMsgs();
        ASSERT_EQ(news.size(), 1u);
        EXPECT_TRUE(IsPlainForm(page.kind, text, Wide(news[0].account))) << news[0].account;
        EXPECT_TRUE(IsPlainForm(page.kind, text, Wide(news[0].taxpayerNo))) << news[0].taxpayerNo;
        const auto states = HostCallbacks::States();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_TRUE(IsPlainForm(page.kind, text, Wide(states[0].text))) << states[0].text;
      });
      if (!ran) std::printf("no locale %s here: not checked\n", page.name);
    }
  }
}

}  // namespace
}  // namespace qv::test
