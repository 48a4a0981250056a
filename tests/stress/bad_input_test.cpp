// The bad-input catalogue: every export fed null pointers wherever the contract allows them,
// empty texts, a 16 MiB parameter text, byte sequences that are invalid in the code page, keys
// without values, thousands of pairs, and texts holding "%s%n", CR and LF. Each gives its
// documented code; the sanitizer builds and valgrind see that nothing crashes or leaks, and the
// log keeps one entry per line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qv_test.h"
#include "stress_params.h"

namespace qv::stress {
namespace {

using scripted::Op;
using test::QuenvarApi;

// Host state of one call.
struct Call {
  const QuenvarApi& api;
  std::vector<char>& buffer;
  std::string& params;  // a writable copy for AddLocalMsg
  int32_t count = -7;
};

struct Case {
  const char* name;
  std::string params;                  // the text the call passes (may be huge)
  std::function<int32_t(Call&)> call;  // the export call
  int32_t code;                        // documented answer
  Op op = Op::kCount;                  // the center operation the call must reach
  std::function<void(scripted::IScriptedControl&)> script = nullptr;
  bool bufferUntouched = false;  // the result buffer stays as it was
};

// The long texts are built when their case runs, not when the table is made.
std::string Big(const std::string& valid) { return "\x01" + valid; }
std::string ManyPairs(const std::string& valid) { return "\x02" + valid; }

std::string Expand(const std::string& params) {
  if (params.empty() || (params[0] != '\x01' && params[0] != '\x02')) return params;
  const std::string valid = params.substr(1);
  std::string s;
  if (params[0] == '\x01') {
    // 16 MiB: the valid pairs first, then one huge pair.
    s = valid + "filler=";
    s.append(16u * 1024 * 1024 - s.size() - 1, 'x');
    s += ';';
  } else {
    for (int i = 0; i < 5000; ++i) s += "k" + std::to_string(i) + "=v" + std::to_string(i) + ";";
    s += valid;
  }
  return s;
}

constexpr const char* kInvalidBytes = "\xff\xfe\x80\xc0\xaf\xed\xa0\x80\xe4\xb8";

std::vector<Case> Cases() {
  auto list = [](Call& c) { return c.api.GetMsgList(c.params.c_str(), c.buffer.data()); };
  auto latest = [](Call& c) { return c.api.GetLatestMsgList(c.params.c_str(), c.buffer.data()); };
  auto unread = [](Call& c) { return c.api.GetUnreadMsgCount(c.params.c_str(), &c.count); };
  auto reader = [](Call& c) { return c.api.OpenReader(c.params.c_str()); };
  auto delOne = [](Call& c) { return c.api.DeleteContentMsg(c.params.c_str()); };
  auto delAll = [](Call& c) { return c.api.DeleteAllMsg(c.params.c_str()); };
  auto picture = [](Call& c) { return c.api.GetADPicture(c.params.c_str(), c.buffer.data()); };
  auto shortMsg = [](Call& c) { return c.api.SendShortMsg(c.params.c_str()); };
  auto remind = [](Call& c) { return c.api.SetContentRemind(c.params.c_str()); };
  auto addLocal = [](Call& c) { return c.api.AddLocalMsg(c.params.data()); };
  auto modify = [](Call& c) { return c.api.ModifyMsgState(nullptr, "alice", c.params.c_str()); };
  auto trigger = [](Call& c) {
    c.api.TriggerGetData(c.params.c_str());
    return 0;
  };
  auto proxy = [](Call& c) {
    c.api.SetNetProxy(c.params.c_str());
    return 0;
  };
  auto withList = [](scripted::IScriptedControl& c) {
    scripted::ListAnswer a;
    MsgRecord r;
    r.ID = 1;
    r.title = u"t";
    a.records = {r};
    a.total = 1;
    c.SetList(Op::GetMsgList, a);
    c.SetList(Op::GetLatestMsgList, a);
  };
  auto keepPicture = [](scripted::IScriptedControl& c) {
    scripted::PictureAnswer a;
    a.replace = false;
    c.SetPicture(a);
  };

  std::vector<Case> cases = {
      // ---- Null pointers ----
      {"null.GetLatestMsgList", "",
       [](Call& c) { return c.api.GetLatestMsgList(nullptr, c.buffer.data()); }, 1, Op::kCount,
       nullptr, true},
      {"null.GetMsgList", "", [](Call& c) { return c.api.GetMsgList(nullptr, c.buffer.data()); }, 1,
       Op::kCount, nullptr, true},
      {"null.GetUnreadMsgCount", "",
       [](Call& c) { return c.api.GetUnreadMsgCount(nullptr, &c.count); }, 1},
      {"null.OpenReader", "", [](Call& c) { return c.api.OpenReader(nullptr); }, 1},
      {"null.DeleteContentMsg", "", [](Call& c) { return c.api.DeleteContentMsg(nullptr); }, 0,
       Op::DeleteContentMsg},
      {"null.DeleteAllMsg", "", [](Call& c) { return c.api.DeleteAllMsg(nullptr); }, 0,
       Op::DeleteAllMsg},
      {"null.GetADPicture", "",
       [](Call& c) { return c.api.GetADPicture(nullptr, c.buffer.data()); }, 1, Op::kCount, nullptr,
       true},
      {"null.SendShortMsg", "", [](Call& c) { return c.api.SendShortMsg(nullptr); }, 1},
      {"null.TriggerGetData", "",
       [](Call& c) {
         c.api.TriggerGetData(nullptr);
         return 0;
       },
       0, Op::TriggerGetData},
      {"null.SetNetProxy", "",
       [](Call& c) {
         c.api.SetNetProxy(nullptr);
         return 0;
       },
       0, Op::SetNetProxy},
      {"null.SetContentRemind", "", [](Call& c) { return c.api.SetContentRemind(nullptr); }, 1},
      {"null.AddLocalMsg", "", [](Call& c) { return c.api.AddLocalMsg(nullptr); }, -1},
      {"null.ModifyMsgState.all", "",
       [](Call& c) { return c.api.ModifyMsgState(nullptr, nullptr, nullptr); }, 1},
      {"null.ModifyMsgState.account", kModifyParams,
       [](Call& c) { return c.api.ModifyMsgState(nullptr, nullptr, c.params.c_str()); }, 0,
       Op::ModifyMsgState},
      {"null.ModifyMsgState.params", "",
       [](Call& c) { return c.api.ModifyMsgState(&c, "alice", nullptr); }, 1},
      {"null.RegisterNewMsgCallBack", "",
       [](Call& c) {
         c.api.RegisterNewMsgCallBack(nullptr);
         return 0;
       },
       0},
      {"null.RegisterStateCallBack", "",
       [](Call& c) {
         c.api.RegisterStateCallBack(nullptr);
         return 0;
       },
       0},
      // ---- Empty texts ----
      {"empty.GetLatestMsgList", "", latest, 1, Op::kCount, nullptr, true},
      {"empty.GetMsgList", "", list, 1, Op::kCount, nullptr, true},
      {"empty.GetUnreadMsgCount", "", unread, 1},
      {"empty.OpenReader", "", reader, 1},
      {"empty.DeleteContentMsg", "", delOne, 0, Op::DeleteContentMsg},
      {"empty.DeleteAllMsg", "", delAll, 0, Op::DeleteAllMsg},
      {"empty.GetADPicture", "", picture, 1, Op::kCount, nullptr, true},
      {"empty.SendShortMsg", "", shortMsg, 1},
      {"empty.TriggerGetData", "", trigger, 0, Op::TriggerGetData},
      {"empty.SetNetProxy", "", proxy, 0, Op::SetNetProxy},
      {"empty.SetContentRemind", "", remind, 1},
      {"empty.AddLocalMsg", "", addLocal, -1},
      {"empty.ModifyMsgState", "", modify, 1},
      // ---- 16 MiB parameter texts ----
      {"huge.GetLatestMsgList", Big(kLatestParams), latest, 0, Op::GetLatestMsgList, withList},
      {"huge.GetMsgList", Big(kListParams), list, 0, Op::GetMsgList, withList},
      {"huge.GetUnreadMsgCount", Big(kUnreadParams), unread, 0, Op::GetUnreadMsgCount},
      {"huge.OpenReader", Big(kReaderParams), reader, 0, Op::OpenReader},
      {"huge.DeleteContentMsg", Big(kDeleteParams), delOne, 0, Op::DeleteContentMsg},
      {"huge.DeleteAllMsg", Big(kDeleteParams), delAll, 0, Op::DeleteAllMsg},
      {"huge.GetADPicture", Big(kPictureParams), picture, 0, Op::GetADPicture},
      // The center hands the 16 MiB text back: too large for the buffer.
      {"huge.GetADPicture.echo", Big(kPictureParams), picture, 1, Op::GetADPicture, keepPicture,
       true},
      {"huge.SendShortMsg", Big(kShortMsgParams), shortMsg, 0, Op::SendShortMsg},
      {"huge.TriggerGetData", Big(kTriggerParams), trigger, 0, Op::GetRemoteData},
      {"huge.SetNetProxy", Big(kProxyParams), proxy, 0, Op::SetNetProxy},
      {"huge.SetContentRemind", Big(kRemindParams), remind, 0, Op::SetContentRemind},
      {"huge.AddLocalMsg", Big(kAddLocalParams), addLocal, 0, Op::CenterAddLocalMsg},
      {"huge.ModifyMsgState", Big(kModifyParams), modify, 0, Op::ModifyMsgState},
      // ---- Invalid multibyte sequences ----
      {"invalid.value.GetUnreadMsgCount",
       std::string("taxpayerNo=") + kInvalidBytes + ";personAccount=" + kInvalidBytes +
           ";token=" + kInvalidBytes + ";",
       unread, 0, Op::GetUnreadMsgCount},
      {"invalid.value.GetMsgList",
       std::string("pageNo=1;pageSize=5;taxpayerNo=;personAccount=") + kInvalidBytes +
           ";token=" + kInvalidBytes + ";",
       list, 0, Op::GetMsgList, withList},
      {"invalid.value.AddLocalMsg",
       std::string("taxpayerNo=") + kInvalidBytes + ";personAccount=" + kInvalidBytes + ";",
       addLocal, 0, Op::CenterAddLocalMsg},
      {"invalid.key.GetUnreadMsgCount",
       std::string("taxpayerNo=1;person\xff") + "Account=a;token=t;", unread, 1},
      {"invalid.trailing.SendShortMsg", std::string(kShortMsgParams) + "\xe4\xb8", shortMsg, 0,
       Op::SendShortMsg},
      // ---- Keys without values ----
      {"novalue.GetUnreadMsgCount", "taxpayerNo;personAccount;token;", unread, 1},
      {"novalue.GetMsgList", "pageNo;pageSize;taxpayerNo;personAccount;token;", list, 1, Op::kCount,
       nullptr, true},
      {"novalue.lastWithoutSemicolon.OpenReader", "msgID=7;bizCode=B1", reader, 1},
      {"novalue.equalsOnly.SetContentRemind",
       "taxpayerNo=;personAccount=;token=;msgID=;needRemind=;", remind, 1},
      {"novalue.AddLocalMsg", "taxpayerNo=;personAccount=alice;", addLocal, 1},
      {"novalue.SendShortMsg", "mobile=1;content=;token=t;object=o;", shortMsg, 1},
      {"novalue.GetADPicture", "softcode=s;personAccount=a;token=t;origin", picture, 1, Op::kCount,
       nullptr, true},
      // ---- Thousands of pairs ----
      {"many.GetLatestMsgList", ManyPairs(kLatestParams), latest, 0, Op::GetLatestMsgList,
       withList},
      {"many.GetMsgList", ManyPairs(kListParams), list, 0, Op::GetMsgList, withList},
      {"many.GetUnreadMsgCount", ManyPairs(kUnreadParams), unread, 0, Op::GetUnreadMsgCount},
      {"many.SetContentRemind", ManyPairs(kRemindParams), remind, 0, Op::SetContentRemind},
      {"many.AddLocalMsg", ManyPairs(kAddLocalParams), addLocal, 0, Op::CenterAddLocalMsg},
      {"many.ModifyMsgState", ManyPairs(kModifyParams), modify, 0, Op::ModifyMsgState},
      // ---- Format directives, CR and LF ----
      {"format.GetUnreadMsgCount", "taxpayerNo=%s%n;personAccount=a\r\nb%n;token=%s%n\r\n;", unread,
       0, Op::GetUnreadMsgCount},
      {"format.ModifyMsgState", "msgID=%n%s;\r\nstate=%d%ld;token=\r\n%s;", modify, 0,
       Op::ModifyMsgState},
      {"format.TriggerGetData", "personAccount=%s\r\n%n;token=%n;", trigger, 0, Op::GetRemoteData},
      {"format.GetADPicture", "softcode=%s;personAccount=\r\n;token=%n;origin=%s%s%s;", picture, 0,
       Op::GetADPicture},
      {"format.AddLocalMsg", "taxpayerNo=%s%n;personAccount=\r\n%n;", addLocal, 0,
       Op::CenterAddLocalMsg},
      {"format.SendShortMsg", "mobile=%n;content=%s\r\n;token=%n;object=%s;", shortMsg, 0,
       Op::SendShortMsg},
  };
  return cases;
}

// The whole file in one read: the log of a 16 MiB parameter text is large.
std::string ReadWhole(const std::u16string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return std::string();
  in.seekg(0, std::ios::end);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0, std::ios::beg);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// "2024-01-02 03:04:05.678 L1 T123 Label:45 message": the head of one log entry.
bool IsLogEntry(const std::string& line) {
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd L1 T";
  const size_t n = sizeof(kShape) - 1;
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  size_t i = n;
  const size_t idStart = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == idStart || i >= line.size() || line[i] != ' ') return false;
  const size_t space = line.find(' ', i + 1);
  if (space == std::string::npos) return false;
  const size_t colon = line.rfind(':', space);
  if (colon == std::string::npos || colon <= i + 1 || colon + 1 == space) return false;
  for (size_t j = colon + 1; j < space; ++j)
    if (line[j] < '0' || line[j] > '9') return false;
  return true;
}

class BadInputTest : public test::LibraryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BadInputTest, GivesItsDocumentedCode) {
  Case c = GetParam();
  c.params = Expand(c.params);
  if (c.script) c.script(center());
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\x5A');
  std::string params = c.params;
  if (params.size() < QV_ADDLOCAL_BUFFER_SIZE) params.resize(QV_ADDLOCAL_BUFFER_SIZE, '\0');
  params.resize(std::max(params.size(), c.params.size() + 1), '\0');
  Call call{api(), buffer, params};

  EXPECT_EQ(c.call(call), c.code);

  if (c.bufferUntouched) {
    EXPECT_TRUE(buffer == std::vector<char>(buffer.size(), '\x5A'));  // compared as memory
  }
  if (c.code == 1 || c.code == -1) {
    EXPECT_EQ(call.count, -7);
  }
  if (c.op != Op::kCount) {
    const auto calls = center().CallsOf(c.op);
    ASSERT_EQ(calls.size(), 1u) << scripted::OpName(c.op);
    // The center got the whole text, however long (only ModifyMsgState and the local notice
    // reshape it).
    if (c.op != Op::CenterAddLocalMsg && c.op != Op::GetRemoteData && !c.params.empty() &&
        test::TestCodePage() == 0 && c.params.find('\xff') == std::string::npos &&
        c.params.find('\xe4') == std::string::npos) {
      EXPECT_EQ(calls[0].text.size(), test::Wide(c.params).size());
    }
  } else if (c.code == 1 || c.code == -1 || std::string(c.name).rfind("null.Register", 0) == 0) {
    // Rejected before the adapter was obtained: the center module was not even loaded.
    EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 0);
  }
  // Invalid bytes never fail the conversion: natively each offending byte becomes U+FFFD.
  if (std::string(c.name).rfind("invalid.value", 0) == 0 && test::TestCodePage() == 0) {
    const auto calls = center().CallsOf(c.op);
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls[0].text.find(u"\uFFFD\uFFFD\uFFFD"), std::u16string::npos);
  }
  // However many entries were written, each is one line of the documented shape, CR and LF
  // escaped, "%s%n" kept as text, and no token value in the log.
  const std::string log = ReadWhole(lib().path() + u"Quenvar.log");
  EXPECT_EQ(log.find('\r'), std::string::npos);
  for (size_t start = 0, end = 0; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, std::min<size_t>(end - start, 4096));
    EXPECT_TRUE(IsLogEntry(line)) << line.substr(0, 200);
  }
  if (std::string(c.name).rfind("format.", 0) == 0) {
    if (c.code == 0 && std::string(c.name) != "format.SendShortMsg") {
      EXPECT_NE(log.find("\\r\\n"), std::string::npos) << log;
      EXPECT_NE(log.find("%s"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("token=%n;"), std::string::npos) << log;
    EXPECT_EQ(log.find("token=%s%n"), std::string::npos) << log;
    EXPECT_EQ(log.find("token=\\r\\n%s"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadInputTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           std::string name = p.param.name;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace qv::stress

namespace qv::stress {
namespace {

// Found by the mask fuzzer: a pair ending in "token" after an earlier "TOKEN" in the same pair
// gave its value (the next pair, the one the exports check) to the log unmasked.
using TokenLogTest = test::LibraryTest;

TEST_F(TokenLogTest, NoTokenValueReachesTheLog) {
  struct {
    const char* text;
    int32_t code;  // no "token" in this case: rejected, but logged first
  } const cases[] = {
      {"taxpayerNo=1;personAccount=a;TOKENx=1token;secret1;", 0},
      {"taxpayerNo=1;personAccount=a;token;token;secret2;key3=shown;", 0},
      {"taxpayerNo=1;personAccount=a;accessToken=secret3;Token=secret4", 1},
  };
  int32_t count = -1;
  for (const auto& c : cases) {
    EXPECT_EQ(api().GetUnreadMsgCount(c.text, &count), c.code) << c.text;
    api().TriggerGetData(c.text);
  }
  const std::string log = lib().ReadLog();
  for (const char* secret : {"secret1", "secret3", "secret4"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  // "token;token;" : the key rule reads the second "token" as the value of "token" (masked);
  // ";token" and every other name are found earlier, so no key reads "secret2;": it is a pair of
  // its own and stays, as does everything after it.
  EXPECT_NE(log.find(";token;***;secret2;key3=shown;"), std::string::npos) << log;
  EXPECT_NE(log.find("personAccount=a;"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv::stress
