// The list render of one GetMsgList call against its baselines, in one interleaved loop, with the
// core linked in and the bench center beside the program. Each round the center hands over the
// records (untimed), then three renders of the same page into a buffer of the host's size, in an
// order that rotates from round to round:
//   library   listdoc::RenderToHost, what the export does after the hand-over;
//   before    the renderer as it was before its narrowing tables: a fresh scratch block of the
//             buffer's size, one UTF-16 document, one bounded conversion, the copy;
//   baseline  RapidJSON's writer to UTF-8 (bench/rapidjson_document.h), then the system's
//             conversions UTF-8 -> UTF-16 -> the thread's code page (platform/host_reference.h),
//             writing '?' where the library writes an escape: an anchor for the time.
// Then the records' release (untimed). Medians of the rounds, in microseconds.
//
//   qv_list_split [records] [pageSize] [rounds] [realistic|cjk]     (defaults 1000 1000 101
//   realistic)
//
// The records are the realistic ones or the CJK-heavy ones (bench/realistic_record.h). Its use is
// the Windows build under Wine, where the code page follows LANG / LC_ALL (zh_CN 936, en_US 1252,
// ja_JP 932), and 65001 in a host whose manifest makes UTF-8 its code page (its main thread, where
// this runs): scripts/bench_wine.sh runs it at the four (docs/performance.md).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/adapter.h"
#include "messages/list_render.h"
#include "messages/records.h"
#include "platform/host_reference.h"
#include "platform/platform.h"
#include "quenvar/center.h"
#include "rapidjson_document.h"
#include "realistic_record.h"

namespace {

using qvbench::CjkHeavy;
using qvbench::Number;
using qvbench::Realistic;
using Clock = std::chrono::steady_clock;
using SetRecordsFn = void(QV_CDECL*)(const MsgRecord*, int32_t, int32_t);

constexpr size_t kHostBuffer = QV_RESULT_BUFFER_SIZE;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

int Arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::atoi(argv[i]) : fallback;
}

// The renderer before the tables, as RenderToHost was on every code page but UTF-8.
int32_t RenderBefore(const qv::listdoc::ListPage& page, char* buffer, size_t capacity) {
  std::unique_ptr<char[]> scratch(new char[capacity]);
  std::u16string wide;
  if (!qv::listdoc::RenderUtf16(page, wide, 2 * (capacity - 1))) return 1;
  const size_t n = qv::platform::JsonToNarrowBounded(wide, scratch.get(), capacity - 1);
  if (n == qv::listdoc::kNoFit) return 1;
  scratch[n] = '\0';
  std::memcpy(buffer, scratch.get(), n + 1);
  return 0;
}

struct Baseline {
  qvbench::JsonBuffer json;
  std::string scratch;
  std::u16string base64;
  std::u16string wide;
  int32_t Render(const qv::listdoc::ListPage& page, char* buffer, size_t capacity) {
    qvbench::RapidJsonDocument(page.records, static_cast<int32_t>(page.count), page.total, json,
                               scratch, base64);
    const size_t n = qv::platform::reference::Utf8ToThreadCodePage(
        std::string_view(json.GetString(), json.GetSize()), wide, buffer, capacity);
    return n == SIZE_MAX ? 1 : 0;
  }
};

const char* KindName(qv::platform::JsonNarrowing::Kind kind) {
  switch (kind) {
    case qv::platform::JsonNarrowing::Kind::kUtf8:
      return "UTF-8";
    case qv::platform::JsonNarrowing::Kind::kTable:
      return "table";
    case qv::platform::JsonNarrowing::Kind::kConvert:
      break;
  }
  return "conversion";
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t count = Arg(argc, argv, 1, 1000);
  const int32_t pageSize = Arg(argc, argv, 2, 1000);
  const int rounds = Arg(argc, argv, 3, 101);
  const std::string set = argc > 4 ? argv[4] : "realistic";
  if (count < 1 || pageSize < 1 || rounds < 1 || (set != "realistic" && set != "cjk")) {
    std::fprintf(stderr, "usage: qv_list_split [records] [pageSize] [rounds] [realistic|cjk]\n");
    return 2;
  }
  std::vector<MsgRecord> records;
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) records.push_back(set == "cjk" ? CjkHeavy(i) : Realistic(i));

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

  // The first use of the code page in the process builds its narrowing table.
  const Clock::time_point firstUse = Clock::now();
  const qv::platform::JsonNarrowing narrowing = qv::platform::ThreadJsonNarrowing();
  const double tableUs = std::chrono::duration<double, std::micro>(Clock::now() - firstUse).count();

  Baseline baseline;
  using Render = std::function<int32_t(const qv::listdoc::ListPage&, char*)>;
  const Render renders[3] = {
      [](const qv::listdoc::ListPage& p, char* b) {
        return qv::listdoc::RenderToHost(p, b, kHostBuffer);
      },
      [](const qv::listdoc::ListPage& p, char* b) { return RenderBefore(p, b, kHostBuffer); },
      [&](const qv::listdoc::ListPage& p, char* b) { return baseline.Render(p, b, kHostBuffer); },
  };
  const char* const names[3] = {"library", "before", "baseline"};
  std::vector<char> hosts[3];
  for (auto& h : hosts) h.assign(kHostBuffer, '\0');
  std::vector<double> times[3];
  int32_t results[3] = {-1, -1, -1};
  for (int round = 0; round < rounds; ++round) {
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    service->GetMsgList(params.c_str(), &total, &array, 0);
    const qv::listdoc::ListPage page =
        qv::listdoc::PageOf(array.records, array.count, 1, pageSize, total);
    for (int k = 0; k < 3; ++k) {
      const int which = (round + k) % 3;
      const Clock::time_point t0 = Clock::now();
      results[which] = renders[which](page, hosts[which].data());
      const Clock::time_point t1 = Clock::now();
      times[which].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    qv::ClearRecordArray(array);
  }
  setRecords(nullptr, 0, 0);

  const auto size = [&](int which) {
    return results[which] == 0 ? std::strlen(hosts[which].data()) : size_t{0};
  };
  const bool same = results[0] == results[1] &&
                    (results[0] != 0 || std::strcmp(hosts[0].data(), hosts[1].data()) == 0);
  std::printf("%s records %d, page %d, rounds %d, code page by %s (first use %.0f us)\n",
              set.c_str(), count, pageSize, rounds, KindName(narrowing.kind), tableUs);
  double median[3];
  for (int which = 0; which < 3; ++which) {
    median[which] = Median(times[which]);
    std::printf("%-9s %9.1f us  result %d, %zu bytes\n", names[which], median[which],
                results[which], size(which));
  }
  std::printf("library / baseline  %.3fx\n", median[0] / median[2]);
  std::printf("library / before    %.3fx\n", median[0] / median[1]);
  std::printf("library and before write the same bytes: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
