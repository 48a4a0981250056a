// ModifyMsgState, SetContentRemind, DeleteContentMsg, DeleteAllMsg through the real library.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "key_checks.h"
#include "query_support.h"

namespace qv::test {
namespace {

using scripted::Op;

using StateCommandTest = LibraryTest;

// Sends four state-changing commands through the library and checks what reaches the center, what
// code comes back and, for ModifyMsgState, what the host's state callback hears. ModifyMsgState
// hands on the service's integer result and, when it is 0, echoes its third argument to the
// registered callback. SetContentRemind and the two delete commands turn the center's yes or no
// into 0 or 2. ModifyMsgState and SetContentRemind reject bad parameters before the center is
// touched, while the delete commands accept even empty text.
TEST_F(StateCommandTest, ModifyStateEchoesTheThirdArgumentAfterItsRoundTrip) {
  api().RegisterStateCallBack(HostCallbacks::State(1));
  center().ClearCalls();
  const std::u16string wide = u"msgID=5;state=1;token=SECRET-STATE;标题=已读;";
  const std::string params = Narrow(wide);
  int garbage = 0x5a5a5a5a;
  // The first argument must not matter: null and a pointer to an unrelated int have to give the
  // same outcome.
  for (const void* first :
       {static_cast<const void*>(nullptr), static_cast<const void*>(&garbage)}) {
    // Clears the event of the round before, or the second round would count two. The registration
    // itself has to survive, since an echo is expected again.
    HostCallbacks::Reset();
    EXPECT_EQ(api().ModifyMsgState(first, "acc1", params.c_str()), 0);
    const auto states = HostCallbacks::States();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].slot, 1);
    EXPECT_EQ(states[0].text, Narrow(Wide(params)));
    // The echo arrives on the caller's thread before ModifyMsgState returns, so a host callback is
    // entered from inside the host's own call.
    EXPECT_EQ(states[0].thread, std::this_thread::get_id());
  }
  // Code page 1252 has no Chinese characters, so there the title cannot come back as it was.
  if (TestCodePage() != 1252) {
    EXPECT_EQ(Wide(HostCallbacks::States()[0].text), wide);
  }

  const auto calls = center().CallsOf(Op::ModifyMsgState);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].account, u"acc1");
  EXPECT_EQ(calls[0].extra, u"");
  EXPECT_FALSE(calls[0].extraNull);
  EXPECT_EQ(calls[0].text, Wide(params));

  const auto lines = LogMessages(lib(), "ModifyMsgState");
  // Two rounds with two lines each: the entry line, then the notice of the state change.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("account=acc1,params=msgID=5;state=1;token=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "通知状态变化事件");
  EXPECT_EQ(lib().ReadLog().find("SECRET-STATE"), std::string::npos);
}

TEST_F(StateCommandTest, ModifyStatePassesTheServicesResultWithoutEcho) {
  api().RegisterStateCallBack(HostCallbacks::State(0));
  // 0 is not in the list because it means success and would cause the echo that must not appear
  // here.
  for (int32_t result : {5, 1, 2, -3}) {
    center().SetIntResult(Op::ModifyMsgState, result);
    EXPECT_EQ(api().ModifyMsgState(nullptr, "acc", "msgID=5;state=1;"), result);
  }
  EXPECT_EQ(HostCallbacks::StateCount(), 0u);
  const auto lines = LogMessages(lib(), "ModifyMsgState");
  // Four results, each with an entry line and a failure line.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "account=acc,params=msgID=5;state=1;");
  EXPECT_EQ(lines[1], "修改状态失败");
}

TEST_F(StateCommandTest, ModifyStateWithEmptyAccountCallsTheService) {
  // Unlike the third argument, the account may be null or empty, and the service gets it as empty
  // text in both cases.
  EXPECT_EQ(api().ModifyMsgState(nullptr, nullptr, "msgID=5;"), 0);
  EXPECT_EQ(api().ModifyMsgState(nullptr, "", "msgID=6;"), 0);
  const auto calls = center().CallsOf(Op::ModifyMsgState);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].account, u"");
  EXPECT_FALSE(calls[0].accountNull);
  // No state callback registered: nothing to echo to, still 0.
  EXPECT_EQ(HostCallbacks::StateCount(), 0u);
}

TEST_F(StateCommandTest, ModifyStateWithEmptyThirdArgumentCreatesNoAdapter) {
  EXPECT_EQ(api().ModifyMsgState(nullptr, "acc", nullptr), 1);
  EXPECT_EQ(api().ModifyMsgState(nullptr, "acc", ""), 1);
  EXPECT_TRUE(center().Calls().empty());
  EXPECT_EQ(LogMessages(lib(), "ModifyMsgState"),
            (std::vector<std::string>{"account=acc,params=", "传递的参数不正确",
                                      "account=acc,params=", "传递的参数不正确"}));
}

TEST_F(StateCommandTest, ModifyStateWithoutServiceGivesTwo) {
  center().SetNullService(true);
  // This 2 is the library's own, as the count below shows; the service can return the same number
  // itself.
  EXPECT_EQ(api().ModifyMsgState(nullptr, "acc", "msgID=5;"), 2);
  EXPECT_EQ(center().CountOf(Op::ModifyMsgState), 0);
}

class SetContentRemindTest : public LibraryTest,
                             public ::testing::WithParamInterface<KeyCheckCase> {};

TEST_P(SetContentRemindTest, ChecksThenPassesTheWholeText) {
  const KeyCheckCase& c = GetParam();
  // A row without params stands for a host that passes a null pointer.
  EXPECT_EQ(api().SetContentRemind(c.params ? c.params->c_str() : nullptr), c.code);
  const auto calls = center().CallsOf(Op::SetContentRemind);
  if (c.code != 0) {
    EXPECT_TRUE(center().Calls().empty());
  } else {
    ASSERT_EQ(calls.size(), 1u);
    // Dereferences params, so a row with code 0 must hold a text.
    EXPECT_EQ(calls[0].text, U16(*c.params));
    EXPECT_EQ(calls[0].reserved, 0);
  }
  EXPECT_EQ(lib().ReadLog(), "");  // SetContentRemind logs nothing
}

// The rows of the key-check table (tests/support/key_checks.h) for this export.
INSTANTIATE_TEST_SUITE_P(Checks, SetContentRemindTest,
                         ::testing::ValuesIn(KeyCheckCasesOf(Export::SetContentRemind)),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StateCommandTest, SetContentRemindRefusalGivesTwo) {
  center().SetResult(Op::SetContentRemind, false);
  EXPECT_EQ(api().SetContentRemind("taxpayerNo=T;personAccount=a;token=k;msgID=9;needRemind=1;"),
            2);
  // The one recorded call shows that the parameters passed the checks and that the 2 comes from
  // the center's refusal.
  EXPECT_EQ(center().CountOf(Op::SetContentRemind), 1);
}

TEST_F(StateCommandTest, DeleteCommandsPassTheirTextAndEmptyPointerAsEmptyText) {
  struct {
    Op op;
    // One pointer type serves both exports, so the table depends on their signatures and calling
    // convention staying the same.
    PFN_DeleteContentMsg call;
  } const commands[] = {{Op::DeleteContentMsg, api().DeleteContentMsg},
                        {Op::DeleteAllMsg, api().DeleteAllMsg}};
  for (const auto& command : commands) {
    center().ClearCalls();
    center().SetResult(command.op, true);
    EXPECT_EQ(command.call(nullptr), 0);
    EXPECT_EQ(command.call("msgID=3;taxpayerNo=T;"), 0);
    // The answer changes between the calls: true gave 0 for the first two, false gives 2 for the
    // third, whose empty text still reaches the center.
    center().SetResult(command.op, false);
    EXPECT_EQ(command.call(""), 2);
    const auto calls = center().CallsOf(command.op);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, u"");
    EXPECT_FALSE(calls[0].textNull);
    EXPECT_EQ(calls[0].reserved, 0);
    EXPECT_EQ(calls[1].text, u"msgID=3;taxpayerNo=T;");
    EXPECT_EQ(calls[2].text, u"");
  }
  // A missing service gives the same 2 as a refusal, so the code does not tell the host which it
  // was.
  center().SetNullService(true);
  EXPECT_EQ(api().DeleteContentMsg("a=1;"), 2);
  EXPECT_EQ(api().DeleteAllMsg("a=1;"), 2);
}

}  // namespace
}  // namespace qv::test
