// Concurrency soak: eight host threads make a mix of every export (Release aside) for a bounded
// time while the center notifies from two threads of its own and the registration exports swap
// the callbacks; then 1,000 cycles of Release and rebuild with notifications in flight. Every
// notification the center delivered must reach the host exactly once: each carries a sequence
// number, and the host marks what it got. Run under native-tsan and win32 for the races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qv_test.h"
#include "stress_control.h"
#include "stress_params.h"

namespace qv::stress {
namespace {

constexpr int kHostThreads = 8;
constexpr int64_t kSeqLimit = 16'000'000;

// atof gives 0 for text that is not a number, so an unset, zero, negative or unreadable
// QV_SOAK_SECONDS falls back to 2.5 seconds. SoakCycles follows the same rule with 1000.
double SoakSeconds() {
  const char* s = std::getenv("QV_SOAK_SECONDS");
  const double v = s ? std::atof(s) : 0.0;
  return v > 0 ? v : 2.5;
}
int SoakCycles() {
  const char* s = std::getenv("QV_SOAK_CYCLES");
  const int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 1000;
}

// What the host received, by sequence number and by origin.
struct Received {
  // One byte for each number plus slot 0, which Mark never touches, so a number is its own index.
  // The trailing parentheses zero the array, which Mark relies on to tell a first arrival from a
  // repeat.
  std::unique_ptr<std::atomic<uint8_t>[]> seen { new std::atomic<uint8_t>[ kSeqLimit + 1 ]() };
  std::atomic<int64_t> duplicates{0}, unparsed{0}, outOfRange{0};
  std::atomic<int64_t> centerNew{0}, centerState{0}, centerText{0};
  std::atomic<int64_t> hostNew{0}, hostState{0};
  std::atomic<int64_t> slotCalls[2] = {0, 0};
};
// The callbacks take no context argument, so they reach the current run's tallies through this
// global. It must be set before a callback is registered, because they dereference it unchecked.
Received* gReceived = nullptr;

// Yields -1 when the marker is absent, and strtoll yields 0 when no digits follow it. Mark counts
// either as out of range, so malformed text fails the test instead of passing unnoticed.
int64_t NumberAfter(const char* text, const char* marker) {
  const char* at = std::strstr(text, marker);
  if (at == nullptr) return -1;
  return std::strtoll(at + std::strlen(marker), nullptr, 10);
}

void Mark(int64_t seq) {
  if (seq < 1 || seq > kSeqLimit) {
    gReceived->outOfRange.fetch_add(1);
    return;
  }
  // fetch_add returns the value before the addition: the first arrival of 42 sees 0, the second
  // sees 1 and counts a duplicate. Test and mark must be one atomic step because two threads may
  // deliver at once.
  if (gReceived->seen[static_cast<size_t>(seq)].fetch_add(1) != 0)
    gReceived->duplicates.fetch_add(1);
}

// Each Slot value makes a separate function with its own tally in slotCalls, so the test can tell
// that both registered callbacks really ran. Calls for the account "center" come from the stress
// center's Deliver, and their sequence number is the ID in the JSON.
template <int Slot>
void QV_CALL OnNewMsg(const char* account, const char*, const char* json) {
  gReceived->slotCalls[Slot].fetch_add(1, std::memory_order_relaxed);
  if (account == nullptr || json == nullptr) {
    gReceived->unparsed.fetch_add(1);
  } else if (std::strcmp(account, "center") == 0) {
    gReceived->centerNew.fetch_add(1);
    Mark(NumberAfter(json, "{\"ID\":"));
  } else {
    gReceived->hostNew.fetch_add(1);  // AddLocalMsg, on the host's thread
  }
}

// The sources that share this callback are told apart by prefix: 7 characters for the JSON form of
// a state change, 11 for the center's text form, and other text is counted as the host's own. For
// "center;seq=7;" the number marked is 7.
template <int Slot>
void QV_CALL OnState(const char* text) {
  gReceived->slotCalls[Slot].fetch_add(1, std::memory_order_relaxed);
  if (text == nullptr) {
    gReceived->unparsed.fetch_add(1);
  } else if (std::strncmp(text, "[{\"ID\":", 7) == 0) {
    gReceived->centerState.fetch_add(1);
    Mark(NumberAfter(text, "[{\"ID\":"));
  } else if (std::strncmp(text, "center;seq=", 11) == 0) {
    gReceived->centerText.fetch_add(1);
    Mark(NumberAfter(text, "seq="));
  } else {
    gReceived->hostState.fetch_add(1);  // ModifyMsgState, on the host's thread
  }
}

constexpr NewMsgCallBack kNewMsg[2] = {OnNewMsg<0>, OnNewMsg<1>};
constexpr StateCallBack kState[2] = {OnState<0>, OnState<1>};

// Puts _stress before the last dot, so a name such as x.dll becomes x_stress.dll; a name without a
// dot gets it at the end.
std::u16string StressCenterFile() {
  std::u16string name(platform::CenterFileName());
  const size_t dot = name.rfind(u'.');
  name.insert(dot == std::u16string::npos ? name.size() : dot, u"_stress");
  return name;
}

enum Export {
  kGetLatestMsgList,
  kGetMsgList,
  kRegisterNewMsgCallBack,
  kGetUnreadMsgCount,
  kOpenReader,
  kDeleteContentMsg,
  kDeleteAllMsg,
  kGetADPicture,
  kSendShortMsg,
  kTriggerGetData,
  kSetNetProxy,
  kSetContentRemind,
  kRegisterStateCallBack,
  kAddLocalMsg,
  kModifyMsgState,
  kMixCount,
  // Shares the value of kMixCount, 15, so a draw of rng() % kMixCount, 0 to 14, cannot pick it,
  // while kExportCount becomes 16 and still leaves it a place in the tables.
  kRemoveMsgCallBack = kMixCount,
  kExportCount
};
constexpr const char* kExportNames[kExportCount] = {
    "GetLatestMsgList",      "GetMsgList",   "RegisterNewMsgCallBack",
    "GetUnreadMsgCount",     "OpenReader",   "DeleteContentMsg",
    "DeleteAllMsg",          "GetADPicture", "SendShortMsg",
    "TriggerGetData",        "SetNetProxy",  "SetContentRemind",
    "RegisterStateCallBack", "AddLocalMsg",  "ModifyMsgState",
    "RemoveMsgCallBack"};

struct HostCounts {
  std::atomic<int64_t> calls[kExportCount] = {};
  std::atomic<int64_t> wrong[kExportCount] = {};
};

// One call of export `e`; false when its answer is not the normal one.
bool CallExport(const test::QuenvarApi& api, int e, std::vector<char>& buffer, std::mt19937& rng) {
  char* buf = buffer.data();
  switch (e) {
    case kGetLatestMsgList:
      // The expected answers here and below are the fixed ones of the stress center: 2 latest
      // messages, 4 listed, 3 unread, the picture text and local message ID 5. A change there must
      // be matched here.
      return api.GetLatestMsgList(kLatestParams, buf) == 0 && std::strstr(buf, "\"total\":2}");
    case kGetMsgList:
      return api.GetMsgList("pageNo=1;pageSize=10;taxpayerNo=9;personAccount=a;token=t;", buf) ==
                 0 &&
             std::strstr(buf, "\"total\":4}");
    case kRegisterNewMsgCallBack:
      api.RegisterNewMsgCallBack(kNewMsg[rng() & 1]);
      return true;
    case kGetUnreadMsgCount: {
      int32_t count = 0;
      return api.GetUnreadMsgCount(kUnreadParams, &count) == 0 && count == 3;
    }
    case kOpenReader:
      return api.OpenReader(kReaderParams) == 0;
    case kDeleteContentMsg:
      return api.DeleteContentMsg(kDeleteParams) == 0;
    case kDeleteAllMsg:
      return api.DeleteAllMsg(kDeleteParams) == 0;
    case kGetADPicture:
      return api.GetADPicture(kPictureParams, buf) == 0 && std::strcmp(buf, "picture=1;") == 0;
    case kSendShortMsg:
      return api.SendShortMsg(kShortMsgParams) == 0;
    case kTriggerGetData:
      api.TriggerGetData(kTriggerParams);
      return true;
    case kSetNetProxy:
      api.SetNetProxy(kProxyParams);
      return true;
    case kSetContentRemind:
      return api.SetContentRemind(kRemindParams) == 0;
    case kRegisterStateCallBack:
      api.RegisterStateCallBack(kState[rng() & 1]);
      return true;
    case kAddLocalMsg:
      // The export takes its parameters from this buffer and leaves its answer in the same place,
      // so they must be copied in afresh before each call.
      std::strcpy(buf, kAddLocalParams);
      return api.AddLocalMsg(buf) == 0 && std::strcmp(buf, "msgID=5") == 0;
    case kModifyMsgState:
      return api.ModifyMsgState(nullptr, "alice", kModifyParams) == 0;
    case kRemoveMsgCallBack:
      api.RemoveMsgCallBack();
      return true;
  }
  return false;
}

TEST(SoakTest, ExportsNotificationsAndReleaseCyclesLoseAndDuplicateNothing) {
  auto received = std::make_unique<Received>();
  gReceived = received.get();

  test::LibraryFolder::Options options;
  // The folder is made without a center and without loading, so that the stress center can be
  // copied in under the regular center file name before Load.
  options.center = test::CenterVariant::kNone;
  options.load = false;
  auto lib = test::LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  const std::u16string centerPath = lib->path() + std::u16string(platform::CenterFileName());
  ASSERT_TRUE(platform::CopyFileReplace(test::BinFolder() + StressCenterFile(), centerPath));
  ASSERT_TRUE(lib->Load());
  const test::QuenvarApi& api = lib->api();
  // The control pointer must belong to the same Center object that the library talks to, so the
  // symbol is taken from the module at centerPath, not from the file in the bin folder.
  auto controlFn = reinterpret_cast<StressCenterControlFn>(
      platform::FindSymbol(platform::LoadModule(centerPath), "StressCenterControl"));
  ASSERT_NE(controlFn, nullptr);
  IStressControl& center = *controlFn();

  // Callbacks registered before the center can deliver, and never empty afterwards.
  api.RegisterNewMsgCallBack(kNewMsg[0]);
  api.RegisterStateCallBack(kState[0]);
  center.StartFiring(kSeqLimit);

  // ---- Phase 1: eight host threads ----
  HostCounts host;
  std::atomic<bool> stop{false};
  std::atomic<bool> removed{false};
  const auto duration = std::chrono::duration<double>(SoakSeconds());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234u + static_cast<unsigned>(t));
      std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
      while (!stop.load(std::memory_order_relaxed)) {
        int e = static_cast<int>(rng() % kMixCount);
        // Near the end one thread withdraws the sink: deliveries must stop cleanly.
        if (t == 0 && !removed && std::chrono::steady_clock::now() - start > duration * 0.9) {
          // Only thread 0 gets as far as reading this flag, so the withdrawal is made at most
          // once, after 2.25 s of the default 2.5. The threads keep drawing
          // kRegisterNewMsgCallBack from the mix, so a callback may be registered again
          // afterwards.
          removed = true;
          e = kRemoveMsgCallBack;
        }
        host.calls[e].fetch_add(1, std::memory_order_relaxed);
        if (!CallExport(api, e, buffer, rng)) host.wrong[e].fetch_add(1);
      }
    });
  }
  center.WaitDeliveries(1000);  // the center is really delivering while the threads run
  while (std::chrono::steady_clock::now() - start < duration)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& th : threads) th.join();
  const CenterCounts afterSoak = center.Counts();

  // ---- Phase 2: Release and rebuild with notifications in flight ----
  const int cycles = SoakCycles();
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  std::mt19937 rng(99);
  int64_t total = 0;
  for (int i = 0; i < cycles; ++i) {
    api.Release();
    // Over four cycles the slot pairs are (0,0), (1,0), (0,1) and (1,1), so each new-message slot
    // meets each state slot.
    api.RegisterNewMsgCallBack(kNewMsg[i & 1]);
    api.RegisterStateCallBack(kState[(i >> 1) & 1]);
    // Waits for at least two deliveries beyond the last returned total: after 1500 it waits for
    // 1502. The first cycle asks for only 2, which phase 1 has normally long passed, so it returns
    // at once.
    total = center.WaitDeliveries(total + 2);
    host.calls[kGetUnreadMsgCount].fetch_add(1);
    if (!CallExport(api, kGetUnreadMsgCount, buffer, rng)) host.wrong[kGetUnreadMsgCount]++;
  }
  api.Release();  // with the center's threads still running
  // This joins the firing threads, so the counts read next are final and can be compared exactly
  // with what the host received.
  center.StopFiring();
  const CenterCounts counts = center.Counts();

  // ---- Figures ----
  int64_t calls = 0;
  for (int e = 0; e < kExportCount; ++e) {
    calls += host.calls[e];
    std::printf("[soak] %-24s %10lld calls\n", kExportNames[e],
                static_cast<long long>(host.calls[e].load()));
    EXPECT_EQ(host.wrong[e], 0) << kExportNames[e] << " gave a wrong answer";
  }
  const int64_t delivered = counts.delivered[0] + counts.delivered[1] + counts.delivered[2];
  std::printf(
      "[soak] %d host threads, %.1f s: %lld export calls; center: %lld notifications in the "
      "threaded phase, %lld in all (new %lld, state %lld, text %lld), %d release cycles\n",
      kHostThreads, SoakSeconds(), static_cast<long long>(calls),
      static_cast<long long>(afterSoak.delivered[0] + afterSoak.delivered[1] +
                             afterSoak.delivered[2]),
      static_cast<long long>(delivered), static_cast<long long>(counts.delivered[0]),
      static_cast<long long>(counts.delivered[1]), static_cast<long long>(counts.delivered[2]),
      cycles);

  EXPECT_EQ(counts.refused, 0) << "a notification arrived while no callback was registered";
  EXPECT_GE(counts.releases, cycles + 1);
  EXPECT_GT(afterSoak.delivered[0], 0);
  EXPECT_GT(afterSoak.delivered[1] + afterSoak.delivered[2], 0);
  // Comparing each kind by itself also catches a notification that came through the wrong callback
  // or in the wrong form, which the sequence numbers alone would not show.
  EXPECT_EQ(received->centerNew, counts.delivered[0]);
  EXPECT_EQ(received->centerState, counts.delivered[1]);
  EXPECT_EQ(received->centerText, counts.delivered[2]);
  EXPECT_EQ(received->duplicates, 0);
  EXPECT_EQ(received->unparsed, 0);
  EXPECT_EQ(received->outOfRange, 0);
  // Expects one callback for each AddLocalMsg and ModifyMsgState call that answered as it should;
  // calls with a wrong answer are taken off.
  EXPECT_EQ(received->hostNew, host.calls[kAddLocalMsg] - host.wrong[kAddLocalMsg]);
  EXPECT_EQ(received->hostState, host.calls[kModifyMsgState] - host.wrong[kModifyMsgState]);
  EXPECT_GT(received->slotCalls[0], 0);
  EXPECT_GT(received->slotCalls[1], 0);

  int64_t lost = 0, unexpected = 0;
  for (int64_t seq = 1; seq <= kSeqLimit; ++seq) {
    const bool sent = center.Delivered(seq);
    const bool got = received->seen[static_cast<size_t>(seq)].load() != 0;
    if (sent && !got) ++lost;
    if (!sent && got) ++unexpected;
    // Numbers are handed out in sequence, so the scan can end at the first unused one well beyond
    // the delivered count; with 5000 deliveries that is 5017 at the earliest.
    if (!sent && !got && seq > delivered + 16) break;  // past the last number handed out
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(unexpected, 0);
  // Cleared only after the host and firing threads are joined and the last Release is done, since
  // a later callback would dereference null.
  gReceived = nullptr;
}

}  // namespace
}  // namespace qv::stress
