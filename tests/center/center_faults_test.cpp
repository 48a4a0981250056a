// A center whose entry points throw C++ exceptions: every export answers as if the throwing call
// had failed, nothing reaches the host, and the library stays usable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qv_test.h"

namespace qv::test {
namespace {

using scripted::ListAnswer;
using scripted::Op;

constexpr int32_t kNoAnswer = -12345;  // an export without a result

constexpr char kList[] = "pageNo=1;pageSize=5;taxpayerNo=9;personAccount=a;token=t;";
constexpr char kLatest[] = "taxpayerNo=9;count=5;personAccount=a;token=t;processType=1;";
constexpr char kUnread[] = "taxpayerNo=9;personAccount=a;token=t;";
constexpr char kReader[] = "msgID=3;bizCode=B;";
constexpr char kRemind[] = "taxpayerNo=9;personAccount=a;token=t;msgID=3;needRemind=1;";
constexpr char kPicture[] = "softcode=s;personAccount=a;token=t;origin=1;";
constexpr char kShort[] = "mobile=1;content=c;token=t;object=o;";
constexpr char kLocal[] = "taxpayerNo=9;personAccount=a;title=x;";

// What the host sees of one call: the answer, whether the result buffer (or count) changed, and
// how many host callbacks ran.
struct Seen {
  int32_t answer = kNoAnswer;
  bool written = false;
  size_t callbacks = 0;
};

struct Host {
  std::vector<char> buffer = std::vector<char>(QV_RESULT_BUFFER_SIZE, 'Z');
  int32_t count = -7;
  bool Written() const {
    return buffer != std::vector<char>(buffer.size(), 'Z') || count != -7;  // compared as memory
  }
};

using Call = std::function<int32_t(const QuenvarApi&, Host&)>;

struct ThrowCase {
  Op op;
  Call call;
  int32_t failed;  // answer while `op` throws
  int32_t normal;  // answer once it answers again
};

int32_t Void(const std::function<void()>& f) {
  f();
  return kNoAnswer;
}

std::vector<ThrowCase> Cases() {
  auto list = [](const QuenvarApi& a, Host& h) { return a.GetMsgList(kList, h.buffer.data()); };
  auto latest = [](const QuenvarApi& a, Host& h) {
    return a.GetLatestMsgList(kLatest, h.buffer.data());
  };
  auto unread = [](const QuenvarApi& a, Host& h) { return a.GetUnreadMsgCount(kUnread, &h.count); };
  auto local = [](const QuenvarApi& a, Host& h) {
    std::strcpy(h.buffer.data(), kLocal);
    int32_t code = a.AddLocalMsg(h.buffer.data());
    if (std::strcmp(h.buffer.data(), kLocal) == 0) h.buffer.assign(h.buffer.size(), 'Z');
    return code;
  };
  auto trigger = [](const QuenvarApi& a, Host&) {
    return Void([&] { a.TriggerGetData("taxpayerNo=9;areaCode=11;"); });
  };
  // The registrations come first: the sink is registered for new messages once per adapter.
  return {
      {Op::RegisterMsgNotify,
       [](const QuenvarApi& a, Host&) {
         return Void([&] { a.RegisterNewMsgCallBack(HostCallbacks::NewMsg(1)); });
       },
       kNoAnswer, kNoAnswer},
      {Op::RegisterStateNotify,
       [](const QuenvarApi& a, Host&) {
         return Void([&] { a.RegisterStateCallBack(HostCallbacks::State(1)); });
       },
       kNoAnswer, kNoAnswer},
      {Op::RemoveMsgNotify,
       [](const QuenvarApi& a, Host&) { return Void([&] { a.RemoveMsgCallBack(); }); }, kNoAnswer,
       kNoAnswer},
      {Op::GetMsgService, unread, 2, 0},
      {Op::GetMsgList, list, 2, 0},
      {Op::GetLatestMsgList, latest, 2, 0},
      {Op::GetUnreadMsgCount, unread, 2, 0},
      {Op::OpenReader, [](const QuenvarApi& a, Host&) { return a.OpenReader(kReader); }, 2, 0},
      {Op::SetContentRemind, [](const QuenvarApi& a, Host&) { return a.SetContentRemind(kRemind); },
       2, 0},
      {Op::DeleteContentMsg, [](const QuenvarApi& a, Host&) { return a.DeleteContentMsg("m=1;"); },
       2, 0},
      {Op::DeleteAllMsg, [](const QuenvarApi& a, Host&) { return a.DeleteAllMsg("m=1;"); }, 2, 0},
      {Op::GetADPicture,
       [](const QuenvarApi& a, Host& h) { return a.GetADPicture(kPicture, h.buffer.data()); }, 2,
       0},
      {Op::SendShortMsg, [](const QuenvarApi& a, Host&) { return a.SendShortMsg(kShort); }, 2, 0},
      {Op::ModifyMsgState,
       [](const QuenvarApi& a, Host&) { return a.ModifyMsgState(nullptr, "acc", "msgID=3;"); }, 2,
       0},
      {Op::ServiceAddLocalMsg, local, 2, 0},
      // The center's notice of a local message has no result: the message is stored and reported.
      {Op::CenterAddLocalMsg, local, 0, 0},
      {Op::TriggerGetData, trigger, kNoAnswer, kNoAnswer},
      {Op::GetRemoteData, trigger, kNoAnswer, kNoAnswer},
      {Op::SetNetProxy,
       [](const QuenvarApi& a, Host&) { return Void([&] { a.SetNetProxy("proxy=1;"); }); },
       kNoAnswer, kNoAnswer},
  };
}

class CenterFaultTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
#if defined(_WIN32)
    // Both modules link their C++ runtime statically, so each has an unwinder of its own that
    // knows only its own frames: an exception thrown in the center ends the process inside the
    // center (std::terminate) before any frame of the library could catch it.
    GTEST_SKIP() << "exceptions cannot cross between two statically linked MinGW modules";
#endif
    ListAnswer answer;
    MsgRecord r;
    r.ID = 4;
    r.title = u"title";
    answer.records = {r, r};
    answer.total = 2;
    center().SetList(Op::GetMsgList, answer);
    center().SetList(Op::GetLatestMsgList, answer);
    scripted::PictureAnswer picture;
    picture.answer = u"picture";
    center().SetPicture(picture);
  }

  Seen Run(const Call& call) {
    HostCallbacks::Reset();
    Host host;
    Seen seen;
    seen.answer = call(api(), host);
    seen.written = host.Written();
    seen.callbacks = HostCallbacks::NewMsgCount() + HostCallbacks::StateCount();
    return seen;
  }
};

TEST_F(CenterFaultTest, AThrowingOperationIsThatCallFailing) {
  for (const ThrowCase& c : Cases()) {
    SCOPED_TRACE(std::string(scripted::OpName(c.op)));
    const int32_t before = center().CountOf(c.op);
    center().SetThrows(c.op, true);
    const Seen failed = Run(c.call);
    EXPECT_GT(center().CountOf(c.op), before) << "the throwing operation was reached";
    EXPECT_EQ(failed.answer, c.failed);
    if (c.failed != 0 && c.failed != kNoAnswer) {
      EXPECT_FALSE(failed.written) << "a failed call leaves the host's buffer and count alone";
      EXPECT_EQ(failed.callbacks, 0u);
    }

    center().SetThrows(c.op, false);
    const Seen normal = Run(c.call);
    EXPECT_EQ(normal.answer, c.normal);
  }
}

TEST_F(CenterFaultTest, ThrowingFactoryGivesAnAdapterWithoutCenter) {
  center().SetThrows(Op::GetMsgCenter, true);
  int32_t count = -7;
  EXPECT_EQ(api().GetUnreadMsgCount(kUnread, &count), 2);
  EXPECT_EQ(count, -7);
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 1) << "not tried again until Release";
  EXPECT_EQ(center().CountOf(Op::GetMsgService), 0);

  center().SetThrows(Op::GetMsgCenter, false);
  api().Release();
  EXPECT_EQ(api().GetUnreadMsgCount(kUnread, &count), 0);
  EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 2);
}

TEST_F(CenterFaultTest, ThrowingReleaseCenterEndsTheAdapter) {
  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  api().RegisterStateCallBack(HostCallbacks::State(0));
  const auto registered = center().CallsOf(Op::RegisterMsgNotify);
  ASSERT_EQ(registered.size(), 1u);
  auto* oldSink = static_cast<IContentMsgNotify*>(const_cast<void*>(registered[0].sink));
  center().SetThrows(Op::ReleaseCenter, true);
  api().Release();
  EXPECT_EQ(center().CountOf(Op::ReleaseCenter), 1);

  // A center whose teardown failed may still call the old sink: it stays valid and reaches no
  // host callback after Release.
  HostCallbacks::Reset();
  scripted::Notification late;
  late.sink = oldSink;
  late.records = {MsgRecord{}};
  const scripted::FireResult fired = center().Fire(late);
  EXPECT_TRUE(fired.delivered);
  EXPECT_FALSE(fired.answer);
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
  api().Release();  // no adapter any more: nothing to release
  EXPECT_EQ(center().CountOf(Op::ReleaseCenter), 1);

  // The next call builds a new adapter, without the callbacks of the old one.
  center().SetThrows(Op::ReleaseCenter, false);
  int32_t count = -7;
  EXPECT_EQ(api().GetUnreadMsgCount(kUnread, &count), 0);
  EXPECT_EQ(center().CountOf(Op::GetMsgCenter), 2);
  HostCallbacks::Reset();
  std::vector<char> params(kLocal, kLocal + sizeof kLocal);
  EXPECT_EQ(api().AddLocalMsg(params.data()), 0);
  EXPECT_EQ(HostCallbacks::NewMsgCount(), 0u);
}

}  // namespace
}  // namespace qv::test
