// GetADPicture, SendShortMsg and SetNetProxy through the real library and the scripted center.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_support.h"

namespace qv::test {
namespace {

using scripted::Op;
using scripted::PictureAnswer;

// Runs three host commands from their exported functions to the scripted center and checks the
// codes, texts and log lines that come back. GetADPicture and SendShortMsg first check their
// required parameters and give 1 without touching the center when one is missing or empty; 2
// stands for a missing service and, for GetADPicture, also for a refusal. On success GetADPicture
// fills the host's buffer, while the failures tested here leave it as it was. SetNetProxy has no
// result to check, so its test looks at the recorded calls.
constexpr const char* kPictureParams =
    "softcode=S1;personAccount=acc;token=SECRET-AD;origin=2;size=big;";

using ServiceCommandTest = LibraryTest;

TEST_F(ServiceCommandTest, PictureAnswerIsTheParameterStringWhenTheCenterLeavesIt) {
  PictureAnswer answer;
  // With replace off the center leaves the text alone, so the library copies back the parameters
  // it passed in.
  answer.replace = false;
  center().SetPicture(answer);
  const std::string params = Narrow(u"softcode=S1;personAccount=账户;token=SECRET-AD;origin=2;");
  HostBuffer buffer;
  ASSERT_EQ(api().GetADPicture(params.c_str(), buffer.data()), 0);
  // The text is widened for the center and narrowed again for the host, so the expected value goes
  // through the same two conversions instead of assuming that they cancel out.
  EXPECT_EQ(buffer.Text(), Narrow(Wide(params)));
  const auto calls = center().CallsOf(Op::GetADPicture);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, Wide(params));
  EXPECT_EQ(calls[0].reserved, 0);

  const auto lines = LogMessages(lib(), "GetADPicture");
  ASSERT_EQ(lines.size(), 1u);
  // The prefix stops before the account, whose bytes depend on the code page.
  EXPECT_EQ(lines[0].rfind("请求参数softcode=S1;personAccount=", 0), 0u) << lines[0];
  EXPECT_EQ(lib().ReadLog().find("SECRET-AD"), std::string::npos);
}

TEST_F(ServiceCommandTest, PictureAnswerIsWhatTheCenterWrote) {
  PictureAnswer answer;
  answer.answer = u"{\"url\":\"http://ad/1.png\",\"名\":\"图\"}";
  center().SetPicture(answer);
  HostBuffer buffer;
  ASSERT_EQ(api().GetADPicture(kPictureParams, buffer.data()), 0);
  EXPECT_EQ(buffer.Text(), Narrow(answer.answer));

  // An empty answer is copied as the empty text.
  answer.answer.clear();
  center().SetPicture(answer);
  HostBuffer empty;
  ASSERT_EQ(api().GetADPicture(kPictureParams, empty.data()), 0);
  EXPECT_EQ(empty.data()[0], '\0');
}

TEST_F(ServiceCommandTest, PictureRefusalOrNoServiceGivesTwoAndLeavesBuffer) {
  PictureAnswer answer;
  answer.result = false;
  // A refusing center still writes some text, so a library that copied it in spite of the refusal
  // would be caught by the Untouched check.
  answer.answer = u"partial";
  center().SetPicture(answer);
  HostBuffer buffer;
  EXPECT_EQ(api().GetADPicture(kPictureParams, buffer.data()), 2);
  EXPECT_TRUE(buffer.Untouched());
  center().SetNullService(true);
  EXPECT_EQ(api().GetADPicture(kPictureParams, buffer.data()), 2);
  EXPECT_TRUE(buffer.Untouched());
  // Still 1 after two calls: without a service the second one had nothing to reach.
  EXPECT_EQ(center().CountOf(Op::GetADPicture), 1);
}

TEST_F(ServiceCommandTest, PictureChecksComeAfterTheEntryLine) {
  // The last row gives origin a value but no closing semicolon, and that counts as missing just
  // like the row without the key.
  const char* rejected[] = {
      "softcode=S1;personAccount=acc;token=k;origin=;",
      "softcode=S1;personAccount=acc;token=k;",
      "softcode=;personAccount=acc;token=k;origin=2;",
      "softcode=S1;personAccount=;token=k;origin=2;",
      "softcode=S1;personAccount=acc;token=;origin=2;",
      "softcode=S1;personAccount=acc;token=k;origin=2",
  };
  for (const char* params : rejected) {
    HostBuffer buffer;
    EXPECT_EQ(api().GetADPicture(params, buffer.data()), 1) << params;
    EXPECT_TRUE(buffer.Untouched()) << params;
  }
  EXPECT_TRUE(center().Calls().empty());
  // One entry line per call, and nothing else.
  const auto lines = lib().LogLines();
  ASSERT_EQ(lines.size(), std::size(rejected));
  const auto picture = LogMessages(lib(), "GetADPicture");
  ASSERT_EQ(picture.size(), std::size(rejected));
  // The token is masked even though the call is then rejected, because the line is written before
  // the checks.
  EXPECT_EQ(picture[0], "请求参数softcode=S1;personAccount=acc;token=***;origin=;");
}

TEST_F(ServiceCommandTest, PictureAnswerOfExactlyTheBufferSizeFitsOneByteMoreDoesNot) {
  PictureAnswer answer;
  // kSize - 1 one-byte characters plus the terminating zero fill the buffer to its last byte.
  answer.answer.assign(HostBuffer::kSize - 1, u'p');
  center().SetPicture(answer);
  {
    HostBuffer buffer;
    ASSERT_EQ(api().GetADPicture(kPictureParams, buffer.data()), 0);
    EXPECT_EQ(buffer.Text().size(), HostBuffer::kSize - 1);
    EXPECT_TRUE(buffer.GuardIntact());
  }
  answer.answer.push_back(u'p');
  center().SetPicture(answer);
  {
    HostBuffer buffer;
    // An answer that is too long gives 1, the code also used for rejected parameters, although the
    // center did answer. Nothing is cut short or partly copied.
    EXPECT_EQ(api().GetADPicture(kPictureParams, buffer.data()), 1);
    EXPECT_TRUE(buffer.Untouched());
  }
}

TEST_F(ServiceCommandTest, SendShortMsgReturnsTheServicesResult) {
  const char* params = "mobile=13800000000;content=hello;token=k;object=o;";
  // The service's number comes back unchanged. 1 and 2 are also codes the library gives by itself,
  // so the value alone does not tell a host which side produced it.
  for (int32_t result : {7, 0, 1, 2, -9}) {
    center().SetIntResult(Op::SendShortMsg, result);
    EXPECT_EQ(api().SendShortMsg(params), result);
  }
  const auto calls = center().CallsOf(Op::SendShortMsg);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].text, U16(params));
  EXPECT_EQ(calls[0].reserved, 0);
  center().SetNullService(true);
  EXPECT_EQ(api().SendShortMsg(params), 2);
  EXPECT_EQ(lib().ReadLog(), "");  // SendShortMsg logs nothing
}

TEST_F(ServiceCommandTest, SendShortMsgChecksCreateNoAdapter) {
  // With 7 scripted, a call that slipped past the checks would return 7 instead of 1.
  center().SetIntResult(Op::SendShortMsg, 7);
  const char* rejected[] = {
      "mobile=138;content=hello;token=k;",          // no object
      "mobile=138;content=hello;token=k;object=;",  // empty
      "mobile=;content=hello;token=k;object=o;",
      "mobile=138;content=;token=k;object=o;",
      "mobile=138;content=hello;token=;object=o;",
      "mobile=138;content=hello;token=k;object=o",
      nullptr,
  };
  // The last row is a null pointer; it may be streamed into the failure message because GoogleTest
  // prints a null pointer as (null).
  for (const char* params : rejected) EXPECT_EQ(api().SendShortMsg(params), 1) << params;
  EXPECT_TRUE(center().Calls().empty());
}

TEST_F(ServiceCommandTest, SetNetProxyPassesItsTextAndEmptyPointerAsEmptyText) {
  api().SetNetProxy(nullptr);
  api().SetNetProxy("host=10.0.0.1;port=8080;");
  center().SetResult(Op::SetNetProxy, false);  // nothing to report either way
  api().SetNetProxy("");
  const auto calls = center().CallsOf(Op::SetNetProxy);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].text, u"");
  EXPECT_FALSE(calls[0].textNull);
  EXPECT_EQ(calls[0].reserved, 0);
  EXPECT_EQ(calls[1].text, u"host=10.0.0.1;port=8080;");
  EXPECT_EQ(calls[2].text, u"");
  center().SetNullService(true);
  api().SetNetProxy("host=x;");
  // The count stays at 3: without a service the text goes nowhere, and the host gets no sign of
  // it.
  EXPECT_EQ(center().CountOf(Op::SetNetProxy), 3);
}

}  // namespace
}  // namespace qv::test
