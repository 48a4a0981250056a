// The calling frame through the real exports: the key checks of every export (one table) decide
// before anything is built, no token value reaches the log, and a log that cannot be written
// changes no result.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common_folder.h"
#include "key_checks.h"
#include "platform/platform.h"
#include "query_support.h"
#include "qv_test.h"

namespace qv::test {
namespace {

// Test names from the table rows.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

using scripted::ListAnswer;
using scripted::Op;

// A library of its own per test, reading an empty common folder.
class FrameTest : public CommonFolderTest {};

// ---- The key checks of every export ---------------------------------------------------------

// Every row of the table in key_checks.h: a rejected call reaches no center operation and hands
// nothing back; a call that passes makes the export's one center call with the whole text.

class KeyCheckTest : public FrameTest, public ::testing::WithParamInterface<KeyCheckCase> {};

TEST_P(KeyCheckTest, RejectsBeforeTheAdapterExists) {
  const KeyCheckCase& c = GetParam();
  ListAnswer list;
  list.records.resize(1);
  list.records[0].ID = 1;
  list.total = 1;
  center().SetList(Op::GetMsgList, list);
  center().SetList(Op::GetLatestMsgList, list);
  center().SetUnreadCount({true, 5, true});
  HostBuffer buffer;
  int32_t count = -7;
  // AddLocalMsg takes the host's own buffer and writes the ID back into it.
  std::vector<char> local(QV_ADDLOCAL_BUFFER_SIZE, '\0');
  if (c.params) std::memcpy(local.data(), c.params->data(), c.params->size());
  const std::vector<char> localBefore = local;
  const char* params = c.params ? c.params->c_str() : nullptr;

  int32_t code = -100;
  Op op = Op::kCount;
  switch (c.exportFn) {
    case Export::GetMsgList:
      code = api().GetMsgList(params, buffer.data());
      op = Op::GetMsgList;
      break;
    case Export::GetLatestMsgList:
      code = api().GetLatestMsgList(params, buffer.data());
      op = Op::GetLatestMsgList;
      break;
    case Export::GetUnreadMsgCount:
      code = api().GetUnreadMsgCount(params, &count);
      op = Op::GetUnreadMsgCount;
      break;
    case Export::OpenReader:
      code = api().OpenReader(params);
      op = Op::OpenReader;
      break;
    case Export::SetContentRemind:
      code = api().SetContentRemind(params);
      op = Op::SetContentRemind;
      break;
    case Export::GetADPicture:
      code = api().GetADPicture(params, buffer.data());
      op = Op::GetADPicture;
      break;
    case Export::SendShortMsg:
      code = api().SendShortMsg(params);
      op = Op::SendShortMsg;
      break;
    case Export::AddLocalMsg:
      code = api().AddLocalMsg(c.params ? local.data() : nullptr);
      op = Op::ServiceAddLocalMsg;
      break;
    case Export::ModifyMsgState:
      code = api().ModifyMsgState(nullptr, "acct01", params);
      op = Op::ModifyMsgState;
      break;
  }
  EXPECT_EQ(code, c.code);

  if (c.code != 0) {
    // Nothing was built: no module factory call, no call of any kind, nothing handed back.
    EXPECT_TRUE(center().Calls().empty());
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(count, -7);
    EXPECT_EQ(local, localBefore);
  } else {
    EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 1);
    const auto calls = center().CallsOf(op);
    ASSERT_EQ(calls.size(), 1u);
    // The whole parameter text goes to the center, not the values the checks read.
    EXPECT_EQ(calls[0].text, Wide(*c.params));
    if (c.exportFn == Export::GetUnreadMsgCount) {
      EXPECT_EQ(count, 5);
    }
    if (c.exportFn == Export::GetMsgList || c.exportFn == Export::GetLatestMsgList ||
        c.exportFn == Export::GetADPicture) {
      EXPECT_FALSE(buffer.Untouched());  // answered into the buffer
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyCheckTest, ::testing::ValuesIn(KeyCheckCases()),
                         CaseName<KeyCheckCase>);

// ---- No token value in the log -----------------------------------------------------------------

struct MaskCase {
  const char* name;
  std::string params;
  std::vector<std::string> secrets;  // must appear nowhere in the log
  std::vector<std::string> kept;     // must appear unchanged in every entry line
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name << ": " << c.params; }

// The messages of the log lines with this label ("<time> L1 T<thread> <label>:<line> <message>").
std::vector<std::string> MessagesOf(const std::vector<std::string>& lines,
                                    const std::string& label) {
  std::vector<std::string> out;
  const std::string marker = " " + label + ":";
  for (const auto& line : lines) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const size_t space = line.find(' ', at + marker.size());
    out.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
  }
  return out;
}

// The fixed text that stands in for a token value.
constexpr char kMask[] = "***";

class TokenMaskTest : public FrameTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(TokenMaskTest, NoExportLogsATokenValue) {
  const MaskCase& c = GetParam();
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\0');
  int32_t count = 0;

  api().TriggerGetData(c.params.c_str());
  api().GetUnreadMsgCount(c.params.c_str(), &count);
  api().GetADPicture(c.params.c_str(), buffer.data());
  api().ModifyMsgState(nullptr, "acct9", c.params.c_str());
  // The account is host text as well.
  api().ModifyMsgState(nullptr, c.params.c_str(), "msgID=1;state=2;");
  char local[QV_ADDLOCAL_BUFFER_SIZE] = {};
  ASSERT_LT(c.params.size(), sizeof local);
  std::memcpy(local, c.params.c_str(), c.params.size());
  EXPECT_EQ(api().AddLocalMsg(local), 0);

  const std::string log = lib().ReadLog();
  for (const auto& secret : c.secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  const std::vector<std::string> lines = lib().LogLines();
  const struct {
    const char* label;
    std::string prefix;
  } entries[] = {{"TriggerGetData", ""},
                 {"GetUnreadMsgCount", ""},
                 {"GetADPicture", "请求参数"},
                 {"ModifyMsgState", "account=acct9,params="},
                 {"CQuenvar::AddLocalMsg", "addLocalMsg="}};
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.label);
    std::string message;
    bool seen = false;
    for (const auto& m : MessagesOf(lines, entry.label)) {
      if (m.rfind(entry.prefix, 0) == 0) {
        message = m.substr(entry.prefix.size());
        seen = true;
        break;
      }
    }
    ASSERT_TRUE(seen) << log;
    EXPECT_NE(message.find(kMask), std::string::npos) << message;
    for (const auto& piece : c.kept) EXPECT_NE(message.find(piece), std::string::npos) << message;
  }
}

const char kAccount[] = "personAccount=acc01;";
const char kTaxpayer[] = "taxpayerNo=91110;";
const std::string kPairs = std::string(kAccount) + kTaxpayer;

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenMaskTest,
    ::testing::Values(
        MaskCase{"TokenFirst", "token=Sx1first;" + kPairs, {"Sx1first"}, {kAccount, kTaxpayer}},
        MaskCase{"TokenLast", kPairs + "token=Sx2last;", {"Sx2last"}, {kAccount, kTaxpayer}},
        MaskCase{"TokenLastWithoutSemicolon",
                 kPairs + "token=Sx3open",
                 {"Sx3open"},
                 {kAccount, kTaxpayer}},
        MaskCase{"TokenTwice",
                 "token=Sx4one;" + kPairs + "token=Sx4two;",
                 {"Sx4one", "Sx4two"},
                 {kAccount, kTaxpayer}},
        MaskCase{
            "InsideAnotherKey", "accessToken=Sx5acc;" + kPairs, {"Sx5acc"}, {kAccount, kTaxpayer}},
        MaskCase{"AnotherKeyAndToken",
                 std::string(kAccount) + "accessToken=Sx6acc;token=Sx6tok;" + kTaxpayer,
                 {"Sx6acc", "Sx6tok"},
                 {kAccount, kTaxpayer}},
        MaskCase{"UpperCase", "TOKEN=Sx7upper;" + kPairs, {"Sx7upper"}, {kAccount, kTaxpayer}},
        MaskCase{"ColonForEquals", "token:Sx8colon;" + kPairs, {"Sx8colon"}, {kAccount, kTaxpayer}},
        // The key rule skips the ';' after "token", so "Sx9semi" is what it reads as the value.
        MaskCase{
            "SemicolonForEquals", "token;Sx9semi;" + kPairs, {"Sx9semi"}, {kAccount, kTaxpayer}},
        MaskCase{"KeyEndingInToken",
                 std::string(kAccount) + "refreshToken=Sx10ref;" + kTaxpayer,
                 {"Sx10ref"},
                 {kAccount, kTaxpayer}},
        MaskCase{"KeyStartingWithToken",
                 "tokenType=Sx11type;" + kPairs,
                 {"Sx11type"},
                 {kAccount, kTaxpayer}},
        MaskCase{"ValueWithEquals",
                 "token=Sx12a=Sx12b;" + kPairs,
                 {"Sx12a", "Sx12b"},
                 {kAccount, kTaxpayer}},
        MaskCase{
            "NonAsciiValue", "token=\xE5\xAF\x86Sx13;" + kPairs, {"Sx13"}, {kAccount, kTaxpayer}},
        MaskCase{"TokenBetweenPairs",
                 std::string(kAccount) + "token=Sx14mid;" + kTaxpayer + "title=hello;",
                 {"Sx14mid"},
                 {kAccount, std::string(kTaxpayer) + "title=hello;"}},
        // The refresh logs the area and division codes it read; a token pair written into them
        // is still a token value by the key rule.
        MaskCase{"TokenInsideAreaCode",
                 "areaCode=token=Sx15area;" + kPairs,
                 {"Sx15area"},
                 {kAccount, kTaxpayer}},
        MaskCase{"TokenInsideDivisionCode",
                 "divisionCode=token:Sx16div;" + kPairs,
                 {"Sx16div"},
                 {kAccount, kTaxpayer}},
        // The mask stays in its pair: a "token" at the end of a value names no key (the key
        // "token" is found first, at the start), so the next pair is not its value.
        MaskCase{"ValueEndingInToken",
                 "token=Sx17abc-token;memo=visible;" + kPairs,
                 {"Sx17abc"},
                 {"memo=visible;", kAccount, kTaxpayer}},
        MaskCase{"LaterTokenAfterADash",
                 "token=Sx18a;memo=a-token;next=shown;" + kPairs,
                 {"Sx18a"},
                 {"memo=a-token;next=shown;", kAccount, kTaxpayer}},
        // A name that ends its pair reads the whole next pair by the key rule.
        MaskCase{
            "NameEndingAPair", "tokenX;Sx19next;" + kPairs, {"Sx19next"}, {kAccount, kTaxpayer}},
        MaskCase{"NameInsideAValueEndingAPair",
                 "memo=mytokens;Sx20next;" + kPairs,
                 {"Sx20next"},
                 {kAccount, kTaxpayer}},
        // The key of a pair of the text, first found inside an earlier value.
        MaskCase{"PairKeyFoundEarlier",
                 "token=t;memo=token-id;Sx21semi;token-id=Sx21own;" + kPairs,
                 {"Sx21semi", "Sx21own"},
                 {kAccount, kTaxpayer}},
        // "token" in a value, not at its end: what "xtoken" reads.
        MaskCase{"TokenInsideAPlainValue",
                 "memo=see xtoken=Sx22in;" + kPairs,
                 {"Sx22in"},
                 {"memo=see xtoken=", kAccount, kTaxpayer}}),
    CaseName<MaskCase>);

// ---- A log that cannot be written ---------------------------------------------------------------

TEST(UnwritableLogTest, ExportsAnswerAsUsual) {
  LibraryFolder::Options options;
  options.load = false;
  options.testVariant = true;  // the common-folder seam
  auto lib = LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  // A folder where the log file would go: every open fails.
  const std::u16string logPath = lib->File(u"Quenvar.log");
  ASSERT_TRUE(MakeFolders(logPath));
  ASSERT_TRUE(lib->Load());
  CommonFolder common;
  ASSERT_TRUE(common.Attach(*lib));
  scripted::IScriptedControl* center = lib->control();
  ASSERT_NE(center, nullptr);
  const QuenvarApi& api = lib->api();

  center->SetUnreadCount({true, 6, true});
  scripted::PictureAnswer picture;
  picture.answer = u"pic=1;";
  center->SetPicture(picture);
  scripted::AddLocalAnswer added;
  added.id = 42;
  center->SetAddLocal(added);

  api.TriggerGetData("a=1;token=tk;");
  EXPECT_EQ(center->CountOf(Op::TriggerGetData), 1);
  EXPECT_EQ(center->CountOf(Op::GetRemoteData), 1);

  int32_t count = 0;
  EXPECT_EQ(api.GetUnreadMsgCount("taxpayerNo=;personAccount=acc01;token=tk;", &count), 0);
  EXPECT_EQ(count, 6);

  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\0');
  EXPECT_EQ(api.GetADPicture("softcode=s;personAccount=acc01;token=tk;origin=o;", buffer.data()),
            0);
  EXPECT_STREQ(buffer.data(), "pic=1;");

  EXPECT_EQ(api.ModifyMsgState(nullptr, "acc01", "msgID=1;state=2;"), 0);
  EXPECT_EQ(api.ModifyMsgState(nullptr, "acc01", ""), 1);
  center->SetIntResult(Op::ModifyMsgState, 9);
  EXPECT_EQ(api.ModifyMsgState(nullptr, "acc01", "msgID=1;state=2;"), 9);

  char local[QV_ADDLOCAL_BUFFER_SIZE] = "taxpayerNo=911;personAccount=acc01;title=t;";
  EXPECT_EQ(api.AddLocalMsg(local), 0);
  EXPECT_STREQ(local, "msgID=42");

  EXPECT_EQ(api.OpenReader("msgID=0;bizCode=B1;"), 1);
  EXPECT_EQ(api.OpenReader("msgID=3;bizCode=B1;"), 0);

  // Nothing was written into or over the folder.
  EXPECT_TRUE(platform::IsDirectory(logPath));
  EXPECT_EQ(ReadFile(logPath + platform::kPathSeparator + u"Quenvar.log"), std::nullopt);

  api.Release();
  center->Reset();
}

}  // namespace
}  // namespace qv::test
