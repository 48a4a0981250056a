// The adapter's life through the real exports: when it is built, how the sink is registered and
// withdrawn, Release, and what happens without a usable center module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv_test.h"

namespace qv::test {
namespace {

using scripted::Call;
using scripted::Notification;
using scripted::Notify;
using scripted::Op;

// Reduces recorded calls to their kinds in recorded order, so that one comparison catches a
// missing, an additional and a misplaced call alike.
std::vector<Op> Ops(const std::vector<Call>& calls) {
  std::vector<Op> ops;
  for (const Call& call : calls) ops.push_back(call.op);
  return ops;
}

MsgRecord Record(int32_t id, const char16_t* title) {
  MsgRecord r;
  r.ID = id;
  r.bizCode = u"biz";
  r.title = title;
  return r;
}

// With a null sink the tests expect the notification to go to whatever is registered, which
// fired.sinks then counts. With a given sink it goes to that one, even after it was withdrawn or
// before it was registered.
Notification NewContent(IContentMsgNotify* sink, int32_t id = 7) {
  Notification n;
  n.kind = Notify::NewContent;
  n.sink = sink;
  n.account = u"acct";
  n.taxpayerNo = u"tax";
  n.records = {Record(id, u"hello")};
  return n;
}

Notification StateText(IContentMsgNotify* sink, const char16_t* text) {
  Notification n;
  n.kind = Notify::StateText;
  n.sink = sink;
  n.text = text;
  return n;
}

// The recorded pointer is untyped. A static_cast from void pointer makes no base-class adjustment,
// so this holds only for calls whose sink was recorded as an IContentMsgNotify pointer.
IContentMsgNotify* SinkOf(const Call& call) {
  return static_cast<IContentMsgNotify*>(const_cast<void*>(call.sink));
}

using LifecycleTest = LibraryTest;

TEST_F(LifecycleTest, EmptyCallbacksCreateNoAdapter) {
  // A null callback has nothing to forward to, so neither call may go as far as GetMsgCenter; the
  // empty call list proves that no build was attempted.
  api().RegisterNewMsgCallBack(nullptr);
  api().RegisterStateCallBack(nullptr);
  EXPECT_TRUE(center().Calls().empty());

  // The center is reachable: the first export that needs the adapter loads it.
  api().RemoveMsgCallBack();
  EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 1);
}

TEST_F(LifecycleTest, NewMsgSinkRegisteredOnceAndLatestCallbackWins) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  // The second call only swaps the callback inside the existing adapter. A second
  // RegisterMsgNotify would show up in the sequence below.
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(1));

  EXPECT_EQ(Ops(center().Calls()), (std::vector<Op>{Op::GetMsgCenter, Op::RegisterMsgNotify}));
  const auto registrations = center().CallsOf(Op::RegisterMsgNotify);
  ASSERT_EQ(registrations.size(), 1u);
  ASSERT_NE(registrations[0].sink, nullptr);

  const auto fired = center().Fire(NewContent(nullptr));
  EXPECT_TRUE(fired.delivered);
  // One sink reached and one event in slot 1 together show replacement: had the callbacks been
  // collected in a list, slot 0 would have fired too.
  EXPECT_EQ(fired.sinks, 1);
  EXPECT_TRUE(fired.answer);
  const auto events = HostCallbacks::NewMsgs();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].slot, 1);
  EXPECT_EQ(events[0].account, "acct");
  EXPECT_EQ(events[0].taxpayerNo, "tax");
  EXPECT_NE(events[0].thread, std::this_thread::get_id());  // the center's own thread
}

// State registration differs from new-message registration: the center is told again on each call,
// here twice, while the adapter and its sink stay the same. A once-only flag shared by both kinds
// would break this.
TEST_F(LifecycleTest, StateSinkRegisteredOnEveryCall) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  api().RegisterStateCallBack(HostCallbacks::State(0));
  api().RegisterStateCallBack(HostCallbacks::State(2));

  EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 1);
  const auto registrations = center().CallsOf(Op::RegisterStateNotify);
  ASSERT_EQ(registrations.size(), 2u);
  // One sink for both kinds of notification.
  const auto msg = center().CallsOf(Op::RegisterMsgNotify);
  ASSERT_EQ(msg.size(), 1u);
  EXPECT_EQ(registrations[0].sink, msg[0].sink);
  EXPECT_EQ(registrations[1].sink, msg[0].sink);

  const auto fired = center().Fire(StateText(nullptr, u"online"));
  // Two registrations of the same sink still count as one receiver, so the host hears "online"
  // once, and through the later callback in slot 2.
  EXPECT_EQ(fired.sinks, 1);
  EXPECT_TRUE(fired.answer);
  const auto states = HostCallbacks::States();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].slot, 2);
  EXPECT_EQ(states[0].text, "online");
}

// RemoveMsgCallBack withdraws the sink at the center but does not reset the adapter's memory of
// having registered it. The later register call therefore changes the callback and makes no center
// call, which is why the sequence ends with RemoveMsgNotify.
TEST_F(LifecycleTest, RemoveThenRegisterReplacesCallbackWithoutRegisteringAgain) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  api().RemoveMsgCallBack();
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(3));

  EXPECT_EQ(Ops(center().Calls()),
            (std::vector<Op>{Op::GetMsgCenter, Op::RegisterMsgNotify, Op::RemoveMsgNotify}));
  const auto calls = center().Calls();
  // Index 1 is the RegisterMsgNotify call and index 2 the RemoveMsgNotify call, as the sequence
  // check above established; both must name the same sink.
  IContentMsgNotify* sink = SinkOf(calls[1]);
  EXPECT_EQ(calls[2].sink, sink);

  // The sink itself still forwards, now to the replacing callback.
  const auto fired = center().Fire(NewContent(sink));
  EXPECT_TRUE(fired.answer);
  const auto events = HostCallbacks::NewMsgs();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].slot, 3);
}

// Removal does not ask whether anything was registered. It needs the adapter, so it builds one,
// and then hands over a sink the center has not seen before.
TEST_F(LifecycleTest, RemoveAsFirstCallBuildsAdapterAndWithdrawsUnregisteredSink) {
  api().RemoveMsgCallBack();
  const auto calls = center().Calls();
  EXPECT_EQ(Ops(calls), (std::vector<Op>{Op::GetMsgCenter, Op::RemoveMsgNotify}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1].sink, nullptr);
}

TEST_F(LifecycleTest, ReleaseWithoutAdapterDoesNothingAndSecondReleaseNothingMore) {
  // Release must not build an adapter merely to destroy it, so the center sees no call at all.
  api().Release();
  EXPECT_TRUE(center().Calls().empty());

  api().RemoveMsgCallBack();
  api().Release();
  // The first Release already gave up the adapter, so this one finds none; the sequence below
  // holds a single ReleaseCenter.
  api().Release();
  EXPECT_EQ(Ops(center().Calls()),
            (std::vector<Op>{Op::GetMsgCenter, Op::RemoveMsgNotify, Op::ReleaseCenter}));
}

TEST_F(LifecycleTest, ExportAfterReleaseBuildsFreshAdapterWithoutCallbacks) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  api().RegisterStateCallBack(HostCallbacks::State(0));
  api().Release();
  EXPECT_EQ(center().CountOf(Op::ReleaseCenter), 1);
  // Drops the first adapter's calls, so that the indices and counts below speak of the second
  // adapter alone.
  center().ClearCalls();

  api().RemoveMsgCallBack();
  const auto calls = center().Calls();
  ASSERT_EQ(Ops(calls), (std::vector<Op>{Op::GetMsgCenter, Op::RemoveMsgNotify}));
  EXPECT_EQ(calls[0].text, lib().path());
  // RemoveMsgCallBack is used above because it makes the new adapter reveal its sink without
  // giving it a callback.
  IContentMsgNotify* sink = SinkOf(calls[1]);

  // The new sink carries no callback: it answers as an unregistered one and calls nobody.
  auto fired = center().Fire(NewContent(sink));
  // Delivered and answered are separate facts: the notification did run, but a sink without a
  // callback answers false. Checking the answer alone could not tell this from a notification that
  // was never sent.
  EXPECT_TRUE(fired.delivered);
  EXPECT_FALSE(fired.answer);
  Notification changed;
  changed.kind = Notify::StateChanged;
  changed.sink = sink;
  changed.id = 5;
  changed.bizCode = u"b";
  // The state path is tried as well, because its callback is stored separately from the
  // new-message one and could outlive Release on its own.
  fired = center().Fire(changed);
  EXPECT_FALSE(fired.answer);
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
  EXPECT_EQ(HostCallbacks::StateCount(), 0u);

  // And it is registered anew.
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(1));
  const auto registrations = center().CallsOf(Op::RegisterMsgNotify);
  // The once-only rule for the message sink belongs to one adapter. If it were kept beyond
  // Release, this registration would be skipped and the host would get no messages.
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].sink, sink);
}

TEST_F(LifecycleTest, SinkIsNeverCalledAfterReleaseReturns) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  center().StartContinuous(NewContent(nullptr));
  // Waits for fifty rounds, so that Release really meets a center that is busy delivering rather
  // than one that has not started.
  ASSERT_GE(center().WaitContinuous(50), 50);

  api().Release();
  // Read only after Release has returned. A callback still running at that point would raise the
  // count later and fail the comparison further down.
  const size_t atRelease = HostCallbacks::NewMsgCount();
  EXPECT_GE(atRelease, 50u);
  // The module's thread has been joined; a further round reaches no sink.
  const auto fired = center().Fire(NewContent(nullptr));
  EXPECT_TRUE(fired.delivered);
  EXPECT_EQ(fired.sinks, 0);
  EXPECT_EQ(HostCallbacks::NewMsgCount(), atRelease);
  // Checks the text of all events, those close to Release included; an argument freed too early
  // could show up as a damaged account.
  for (const auto& e : HostCallbacks::NewMsgs()) ASSERT_EQ(e.account, "acct");
}

// ---- The folder text handed to GetMsgCenter ----

class FolderTextTest : public LibraryTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The suffix becomes part of the library's own folder name, so the path given to GetMsgCenter
  // has to carry it through unchanged.
  LibraryFolder::Options FolderOptions() const override {
    LibraryFolder::Options options;
    options.nameSuffix = U16(GetParam());
    return options;
  }
};

TEST_P(FolderTextTest, IsExactlyTheLibraryFolderWithItsSeparator) {
  api().RegisterStateCallBack(HostCallbacks::State(0));
  const auto calls = center().CallsOf(Op::GetMsgCenter);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].textNull);
  EXPECT_EQ(Utf8(calls[0].text), Utf8(lib().path()));
  ASSERT_FALSE(calls[0].text.empty());
  // The center receives a folder it can append file names to, so the final separator is part of
  // the contract. Either slash is accepted, as the separator depends on the platform.
  EXPECT_TRUE(calls[0].text.back() == u'/' || calls[0].text.back() == u'\\');
}

// Covers a plain name, one with a space and one with bytes outside ASCII. Test names are built
// from the index because GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Folders, FolderTextTest,
                         ::testing::Values("", "-with space", "-\xE5\xBA\x93\xC3\xA9"),
                         [](const auto& param) { return "Folder" + std::to_string(param.index); });

// ---- No usable center ----

// Exports with a result code, each with parameters that pass its checks.
struct CodedExport {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; a row
  // that captured a variable would not compile.
  int32_t (*call)(const QuenvarApi&);
};

// Shared by the rows that take a result buffer. Each of them refills it before its call, so the
// rows do not depend on their order.
char gBuffer[QV_RESULT_BUFFER_SIZE];

// The parameters must get past the key checks. Otherwise a row would be answered by those checks
// and say nothing about the missing center.
const CodedExport kCodedExports[] = {
    {"OpenReader", [](const QuenvarApi& a) { return a.OpenReader("msgID=1;bizCode=b;"); }},
    {"DeleteContentMsg", [](const QuenvarApi& a) { return a.DeleteContentMsg("msgID=1;"); }},
    {"DeleteAllMsg", [](const QuenvarApi& a) { return a.DeleteAllMsg(""); }},
    {"SetContentRemind",
     [](const QuenvarApi& a) {
       return a.SetContentRemind("taxpayerNo=1;personAccount=p;token=t;msgID=1;needRemind=1;");
     }},
    {"SendShortMsg",
     [](const QuenvarApi& a) { return a.SendShortMsg("mobile=1;content=c;token=t;object=o;"); }},
    {"ModifyMsgState",
     [](const QuenvarApi& a) { return a.ModifyMsgState(nullptr, "acct", "msgID=1;state=2;"); }},
    {"GetUnreadMsgCount",
     [](const QuenvarApi& a) {
       int32_t count = 77;
       const int32_t rc = a.GetUnreadMsgCount("taxpayerNo=;personAccount=p;token=t;", &count);
       // Folds two checks into one number: -100 differs from the expected 2, so a changed count
       // fails the same comparison as a wrong result code.
       return count == 77 ? rc : -100;  // the count must stay unwritten
     }},
    {"GetADPicture",
     [](const QuenvarApi& a) {
       std::strcpy(gBuffer, "untouched");
       const int32_t rc = a.GetADPicture("softcode=s;personAccount=p;token=t;origin=o;", gBuffer);
       return std::strcmp(gBuffer, "untouched") == 0 ? rc : -100;
     }},
    {"GetMsgList",
     [](const QuenvarApi& a) {
       std::strcpy(gBuffer, "untouched");
       const int32_t rc =
           a.GetMsgList("pageNo=1;pageSize=10;taxpayerNo=;personAccount=p;token=t;", gBuffer);
       return std::strcmp(gBuffer, "untouched") == 0 ? rc : -100;
     }},
    {"GetLatestMsgList",
     [](const QuenvarApi& a) {
       std::strcpy(gBuffer, "untouched");
       const int32_t rc = a.GetLatestMsgList(
           "taxpayerNo=;count=5;personAccount=p;token=t;processType=1;", gBuffer);
       return std::strcmp(gBuffer, "untouched") == 0 ? rc : -100;
     }},
};

// Every call of the lifecycle and without result; none may reach a center.
void CallEverythingWithoutResult(const QuenvarApi& a) {
  // These exports report nothing to the caller, so the tests can judge them only by the absence of
  // center calls and host callbacks.
  a.RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  a.RegisterStateCallBack(HostCallbacks::State(0));
  a.RemoveMsgCallBack();
  a.TriggerGetData("taxpayerNo=1;personAccount=p;token=t;");
  a.SetNetProxy("host=h;port=1;");
}

class NoCenterTest : public LibraryTest, public ::testing::WithParamInterface<CenterVariant> {
 protected:
  CenterVariant Variant() const override { return GetParam(); }
};

// The failed load is remembered by the adapter. Many calls follow the first one, yet the center
// may be tried once at most until Release discards that memory.
TEST_P(NoCenterTest, EveryCodedExportAnswersTwoAndTheLoadIsNotRetriedUntilRelease) {
  CallEverythingWithoutResult(api());
  for (const auto& e : kCodedExports) EXPECT_EQ(e.call(api()), 2) << e.name;

  if (GetParam() == CenterVariant::kNone) {
    // A center that appears later is not looked at by this adapter.
    ASSERT_TRUE(lib().InstallCenter(CenterVariant::kFull));
    // The module was put in the folder only now, so its control is fetched here, before center()
    // is used below.
    control_ = lib().control();
    ASSERT_NE(control_, nullptr);
    for (const auto& e : kCodedExports) EXPECT_EQ(e.call(api()), 2) << e.name;
    EXPECT_TRUE(center().Calls().empty());
  } else {
    for (const auto& e : kCodedExports) EXPECT_EQ(e.call(api()), 2) << e.name;
    // With a factory that returns null, the one attempt is recorded and not repeated. Without a
    // factory there is nothing to call, so the expected list is empty.
    const int32_t factoryCalls = GetParam() == CenterVariant::kNullFactory ? 1 : 0;
    EXPECT_EQ(Ops(center().Calls()),
              std::vector<Op>(static_cast<size_t>(factoryCalls), Op::GetMsgCenter));
  }
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
  EXPECT_EQ(HostCallbacks::StateCount(), 0u);

  // Release lets the held module know (when it has ReleaseCenter); the next adapter loads again.
  api().Release();
  // For kNone the count is 0 although a full center now lies in the folder: the old adapter did
  // not load it and so has nothing to release.
  const int32_t releases = GetParam() == CenterVariant::kNone ? 0 : 1;
  EXPECT_EQ(center().CountOf(Op::ReleaseCenter), releases);
  center().ClearCalls();

  // After Release the installed full center is found and OpenReader succeeds. The other two
  // variants have not changed and fail again with 2.
  const int32_t expected = GetParam() == CenterVariant::kNone ? 0 : 2;
  EXPECT_EQ(api().OpenReader("msgID=1;bizCode=b;"), expected);
  // The new adapter tries afresh: kNone and kNullFactory each record one factory call, which for
  // kNullFactory shows that the earlier failure was forgotten.
  const int32_t factoryCalls = GetParam() == CenterVariant::kNoFactory ? 0 : 1;
  EXPECT_EQ(center().CountOf(Op::GetMsgCenter), factoryCalls);
  if (GetParam() == CenterVariant::kNone) {
    EXPECT_EQ(center().CountOf(Op::OpenReader), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, NoCenterTest,
                         ::testing::Values(CenterVariant::kNone, CenterVariant::kNoFactory,
                                           CenterVariant::kNullFactory),
                         [](const auto& param) { return std::string(VariantName(param.param)); });

class NoReleaseCenterTest : public LibraryTest {
 protected:
  CenterVariant Variant() const override { return CenterVariant::kNoRelease; }
};

// A center without ReleaseCenter must not stop the teardown. The sequence below has no release
// entry, yet GetMsgCenter and RegisterMsgNotify both appear a second time, so the old adapter and
// its registration flag are gone.
TEST_F(NoReleaseCenterTest, ReleaseGoesOnAndTheNextAdapterStartsAgain) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  EXPECT_EQ(api().OpenReader("msgID=1;bizCode=b;"), 0);
  api().Release();
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(1));
  EXPECT_EQ(Ops(center().Calls()),
            (std::vector<Op>{Op::GetMsgCenter, Op::RegisterMsgNotify, Op::OpenReader,
                             Op::GetMsgCenter, Op::RegisterMsgNotify}));
}

}  // namespace
}  // namespace qv::test
