// TriggerGetData and the remote-data request it makes, with the area code from the settings file
// when the parameters give none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common_folder.h"
#include "platform/platform.h"
#include "query_support.h"

namespace qv::test {
namespace {

using scripted::Op;

class RemoteRefreshTest : public CommonFolderTest {
 protected:
  // A failed ASSERT ends this helper but not the calling test, which goes on with the failure
  // recorded. The key is spelled Areacode in the file and areaCode in the parameters.
  void WriteAreaCode(const std::string& code) {
    ASSERT_TRUE(common_.WriteSettings("[Common]\r\nAreacode=" + code + "\r\n"));
  }
};

struct RefreshCase {
  const char* name;
  const char* params;
  std::optional<std::string> fileAreaCode;  // nullopt: no settings file
  const char* request;                      // what IMsgService::GetRemoteData receives
  const char* logLine;                      // the "areacode=...,division=..." line
};

class RemoteRequestTest : public RemoteRefreshTest,
                          public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RemoteRequestTest, RequestCarriesTheAreaCode) {
  const RefreshCase& c = GetParam();
  if (c.fileAreaCode) WriteAreaCode(*c.fileAreaCode);
  api().TriggerGetData(c.params);

  // The center's own refresh first, with the host's text unchanged and 0.
  const auto calls = center().Calls();
  // Keeps these two operations alone, so that the comparison pins their order and number whatever
  // else the center recorded.
  std::vector<Op> ops;
  for (const auto& call : calls)
    if (call.op == Op::TriggerGetData || call.op == Op::GetRemoteData) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<Op>{Op::TriggerGetData, Op::GetRemoteData}));
  const auto trigger = center().CallsOf(Op::TriggerGetData);
  ASSERT_EQ(trigger.size(), 1u);
  EXPECT_EQ(trigger[0].text, U16(c.params));
  EXPECT_EQ(trigger[0].reserved, 0);
  const auto remote = center().CallsOf(Op::GetRemoteData);
  ASSERT_EQ(remote.size(), 1u);
  // Compared with the table and not with c.params, since the request may have gained a pair that
  // the trigger's text must not show.
  EXPECT_EQ(Utf8(remote[0].text), c.request);
  EXPECT_EQ(remote[0].reserved, 0);

  EXPECT_EQ(LogMessages(lib(), "CQuenvar::GetRemoteData"), (std::vector<std::string>{c.logLine}));
  EXPECT_EQ(LogMessages(lib(), "TriggerGetData").size(), 1u);
}

// ValuePresent keeps 4401 although the file says 9999: a value in the text wins. Before a pair is
// added, a text without a final semicolon gets one, so x=1 becomes x=1;areaCode=4401;. The key
// also counts inside another value: memo=areaCode=77; gets no second pair and logs 77. A last
// value needs its closing semicolon, so areaCode=12 at the end counts as absent. In
// AreaInsideToken the real request holds the key and gains nothing, while the masked text no
// longer shows it, so the logged area is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteRequestTest,
    ::testing::Values(
        RefreshCase{"ValuePresent", "areaCode=4401;divisionCode=D7;", "9999",
                    "areaCode=4401;divisionCode=D7;", "areacode=4401,division=D7"},
        RefreshCase{"AbsentWithSemicolon", "taxpayerNo=T;", "4401", "taxpayerNo=T;areaCode=4401;",
                    "areacode=4401,division="},
        RefreshCase{"AbsentWithoutSemicolon", "taxpayerNo=T;divisionCode=D1;x=1", "4401",
                    "taxpayerNo=T;divisionCode=D1;x=1;areaCode=4401;", "areacode=4401,division=D1"},
        RefreshCase{"EmptyValueGetsSecondPair", "areaCode=;taxpayerNo=T;", "4401",
                    "areaCode=;taxpayerNo=T;areaCode=4401;", "areacode=4401,division="},
        RefreshCase{"NoSettingsFile", "taxpayerNo=T;", std::nullopt, "taxpayerNo=T;areaCode=;",
                    "areacode=,division="},
        RefreshCase{"NoSettingsFileNoSemicolon", "taxpayerNo=T", std::nullopt,
                    "taxpayerNo=T;areaCode=;", "areacode=,division="},
        RefreshCase{"InsideEarlierValue", "memo=areaCode=77;taxpayerNo=T;", "4401",
                    "memo=areaCode=77;taxpayerNo=T;", "areacode=77,division="},
        RefreshCase{"LastValueWithoutSemicolonIsEmpty", "taxpayerNo=T;areaCode=12", "4401",
                    "taxpayerNo=T;areaCode=12;areaCode=4401;", "areacode=4401,division="},
        // The logged values are read from the masked request; the center gets the real one.
        RefreshCase{"DivisionKeyHoldsToken", "divisionCodeToken=SECRET-A;", "4401",
                    "divisionCodeToken=SECRET-A;areaCode=4401;", "areacode=4401,division=oken=***"},
        RefreshCase{"DivisionInsideToken", "token=divisionCode=SECRET-C;", "4401",
                    "token=divisionCode=SECRET-C;areaCode=4401;", "areacode=4401,division="},
        RefreshCase{"AreaInsideToken", "accessToken=x-areaCode=SECRET-D;", "4401",
                    "accessToken=x-areaCode=SECRET-D;", "areacode=,division="},
        RefreshCase{"AreaValueIsATokenPair", "areaCode=token=SECRET-E;divisionCode=D2;", "4401",
                    "areaCode=token=SECRET-E;divisionCode=D2;", "areacode=token=***,division=D2"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RemoteRefreshTest, EmptyParametersReachOnlyTheCentersTrigger) {
  // An area code is available here, so the missing request comes from the empty text alone.
  WriteAreaCode("4401");
  api().TriggerGetData(nullptr);
  api().TriggerGetData("");
  const auto trigger = center().CallsOf(Op::TriggerGetData);
  ASSERT_EQ(trigger.size(), 2u);
  for (const auto& call : trigger) {
    EXPECT_EQ(call.text, u"");
    // A null pointer from the host reaches the center as an empty string, not as null.
    EXPECT_FALSE(call.textNull);
    EXPECT_EQ(call.reserved, 0);
  }
  EXPECT_EQ(center().CountOf(Op::GetRemoteData), 0);
  // Not even the service is fetched, so empty text has to be caught before that step.
  EXPECT_EQ(center().CountOf(Op::GetMsgService), 0);
  EXPECT_TRUE(LogMessages(lib(), "CQuenvar::GetRemoteData").empty());
  EXPECT_EQ(LogMessages(lib(), "TriggerGetData"), (std::vector<std::string>{"", ""}));
}

TEST_F(RemoteRefreshTest, EntryLineMasksTheToken) {
  api().TriggerGetData("taxpayerNo=T;token=SECRET-REFRESH;areaCode=1;");
  const auto lines = LogMessages(lib(), "TriggerGetData");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("taxpayerNo=T;token=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(";areaCode=1;"), std::string::npos) << lines[0];
  // Searches the whole log, so the token must be masked in the remote request's line too, not just
  // in the entry line.
  EXPECT_EQ(lib().ReadLog().find("SECRET-REFRESH"), std::string::npos);
}

TEST_F(RemoteRefreshTest, NoServiceStillLogsTheArea) {
  WriteAreaCode("4401");
  center().SetNullService(true);
  api().TriggerGetData("taxpayerNo=T;");
  EXPECT_EQ(center().CountOf(Op::TriggerGetData), 1);
  // The log line checked next is written although no request went out, so it shows the values
  // chosen and is no proof of a call.
  EXPECT_EQ(center().CountOf(Op::GetRemoteData), 0);
  EXPECT_EQ(LogMessages(lib(), "CQuenvar::GetRemoteData"),
            (std::vector<std::string>{"areacode=4401,division="}));
}

}  // namespace
}  // namespace qv::test
