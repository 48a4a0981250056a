// Times the parts of one GetMsgList call, with the core linked in and the bench center beside the
// program: the center handing over the records and their release, building the document, and
// converting it to the thread's code page into a block of the host buffer's size. Medians of
// many rounds, each round timing the parts in one call and the center alone beside it.
//
//   qv_list_split [records] [pageSize] [rounds]     (defaults 1000 1000 51)
//
// Under Wine the code page follows LANG / LC_ALL (en_US.UTF-8 gives 1252, zh_CN.UTF-8 936).
// Compiles against the list writer of either generation: the one-pass renderer
// (messages/list_render.h) or the adapter-driven writer with CopyResult.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/adapter.h"
#include "messages/json_text.h"
#include "messages/records.h"
#include "platform/platform.h"
#include "quenvar/center.h"
#include "realistic_record.h"

#if __has_include("messages/list_render.h")
#include "messages/list_render.h"
#define QV_SPLIT_ONE_PASS 1
#else
#include "core/frame.h"
#include "messages/list_json.h"
#define QV_SPLIT_ONE_PASS 0
#endif

namespace {

using qvbench::Number;
using qvbench::Realistic;
using Clock = std::chrono::steady_clock;
using SetRecordsFn = void(QV_CDECL*)(const MsgRecord*, int32_t, int32_t);

constexpr size_t kHostBuffer = 1024000;

double Since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

int Arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::atoi(argv[i]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t count = Arg(argc, argv, 1, 1000);
  const int32_t pageSize = Arg(argc, argv, 2, 1000);
  const int rounds = Arg(argc, argv, 3, 51);
  if (count < 1 || pageSize < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: qv_list_split [records] [pageSize] [rounds]\n");
    return 2;
  }
  std::vector<MsgRecord> records;
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) records.push_back(Realistic(i));

  const std::u16string centerPath =
      qv::platform::ExecutableFolder() + std::u16string(qv::platform::CenterFileName());
  void* center = qv::platform::LoadModule(centerPath);
  auto setRecords = reinterpret_cast<SetRecordsFn>(
      center != nullptr ? qv::platform::FindSymbol(center, "BenchCenterSetRecords") : nullptr);
  qv::CQuenvar* adapter = qv::CQuenvar::Instance();
  IMsgService* service = adapter != nullptr ? adapter->Service() : nullptr;
  if (setRecords == nullptr || service == nullptr) {
    std::fprintf(stderr, "qv_list_split: cannot load the bench center beside the program\n");
    return 1;
  }
  setRecords(records.data(), count, count);
  const std::u16string params =
      u"pageNo=1;pageSize=" + Number(pageSize) + u";taxpayerNo=91310000;personAccount=user;token=t";

  std::vector<char> host(kHostBuffer);
  std::vector<double> centerAlone, centerPart, build, convert, whole;
  int32_t result = -1;
  for (int round = 0; round < rounds; ++round) {
    {
      const Clock::time_point t0 = Clock::now();
      MsgRecordArray array{nullptr, 0, 0};
      int32_t total = 0;
      service->GetMsgList(params.c_str(), &total, &array, 0);
      qv::ClearRecordArray(array);
      centerAlone.push_back(Since(t0, Clock::now()));
    }
#if QV_SPLIT_ONE_PASS
    // What the export does at a code page other than UTF-8: fetch, one UTF-16 document, one
    // bounded conversion into a scratch block, the copy into the host's buffer, the release.
    const Clock::time_point t0 = Clock::now();
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    service->GetMsgList(params.c_str(), &total, &array, 0);
    const Clock::time_point t1 = Clock::now();
    const qv::listdoc::ListPage page =
        qv::listdoc::PageOf(array.records, array.count, 1, pageSize, total);
    std::u16string wide;
    const bool built = qv::listdoc::RenderUtf16(page, wide, 2 * (kHostBuffer - 1));
    const Clock::time_point t2 = Clock::now();
    result = 1;
    if (built) {
      std::unique_ptr<char[]> scratch(new char[kHostBuffer]);
      const size_t n = qv::platform::JsonToNarrowBounded(wide, scratch.get(), kHostBuffer - 1);
      if (n != qv::listdoc::kNoFit) {
        scratch[n] = '\0';
        std::memcpy(host.data(), scratch.get(), n + 1);
        result = 0;
      }
    }
    const Clock::time_point t3 = Clock::now();
    qv::ClearRecordArray(array);
    const Clock::time_point t4 = Clock::now();
    centerPart.push_back(Since(t0, t1) + Since(t3, t4));
    build.push_back(Since(t1, t2));
    convert.push_back(Since(t2, t3));
    whole.push_back(Since(t0, t4));
#else
    // The export of that generation: the writer fetches, writes the UTF-16 document and releases
    // the records; CopyResult measures and converts. The build is the writer less the center.
    const Clock::time_point t0 = Clock::now();
    std::u16string wide;
    bool tooLarge = false;
    qv::WriteMsgListJson(adapter, params, 1, pageSize, wide, qv::UnitsThatMayFit(kHostBuffer),
                         &tooLarge);
    const Clock::time_point t1 = Clock::now();
    result = tooLarge ? 1 : qv::CopyResult(wide, host.data(), kHostBuffer);
    const Clock::time_point t2 = Clock::now();
    centerPart.push_back(centerAlone.back());
    build.push_back(Since(t0, t1) - centerAlone.back());
    convert.push_back(Since(t1, t2));
    whole.push_back(Since(t0, t2));
#endif
  }
  setRecords(nullptr, 0, 0);

  const double b = Median(build);
  const double c = Median(convert);
  std::printf("writer      %s\n",
              QV_SPLIT_ONE_PASS ? "one-pass renderer" : "adapter writer + CopyResult");
  std::printf("records     %d, page %d, rounds %d, result %d, document %zu bytes\n", count,
              pageSize, rounds, result, result == 0 ? std::strlen(host.data()) : size_t{0});
  std::printf("center      %9.1f us (alone %9.1f us)\n", Median(centerPart), Median(centerAlone));
  std::printf("build       %9.1f us  %5.1f %%\n", b, 100 * b / (b + c));
  std::printf("convert     %9.1f us  %5.1f %%\n", c, 100 * c / (b + c));
  std::printf("whole call  %9.1f us\n", Median(whole));
  return 0;
}
