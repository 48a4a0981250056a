// The list documents: GetMsgList and GetLatestMsgList through the exports, the core's document
// build without the host's buffer limit (also for the growth to 100,000 records), and beside them
// RapidJSON's build of the same document and a memcpy of it; the library's share of one call, as
// paired differences and as the call's own steps; the peak extra heap of one call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/adapter.h"
#include "frame/frame.h"
#include "messages/json_text.h"
#include "messages/list_render.h"
#include "messages/records.h"
#include "platform/platform.h"
#include "rapidjson_document.h"

namespace qvbench {

namespace {

// The calling thread's CPU time: a pinned benchmark still shares its CPU with other jobs, whose
// turns a wall clock would count.
struct ThreadClock {
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

// The wide document as the export builds it, by the linked core.
std::u16string CoreWideDocument(int32_t n) {
  Bench& b = TheBench();
  b.setCoreCenter(b.records.data(), n, n);
  const std::u16string params = Ascii(ListParams(n).c_str());
  std::u16string json;
  WideListDocument(params, n, json);
  return json;
}

void PerRecord(benchmark::State& state, int64_t n, size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}

// The whole call of a list export: parameters in, the bench center copies N records out, the
// document is built and converted into the host's buffer, the records are released.
void ListExport(benchmark::State& state, bool latest) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  b.setExportCenter(b.records.data(), n, n);
  const std::string params = latest ? LatestParams(n) : ListParams(n);
  const auto call = latest ? b.exports.GetLatestMsgList : b.exports.GetMsgList;
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  int32_t result = -1;
  for (auto _ : state) {
    result = call(params.c_str(), buffer.data());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  // 1: the document was built and measured but does not fit the host's 1,024,000 bytes.
  state.counters["result"] = result;
  PerRecord(state, n, CoreDocument(n).size());
  b.setExportCenter(nullptr, 0, 0);
}

void BM_GetMsgList(benchmark::State& state) { ListExport(state, false); }
void BM_GetLatestMsgList(benchmark::State& state) { ListExport(state, true); }

void BM_CenterFill(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  b.setExportCenter(b.records.data(), n, n);
  const std::u16string params = Ascii(ListParams(n).c_str());
  for (auto _ : state) {
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    b.exportService->GetMsgList(params.c_str(), &total, &array, 0);
    benchmark::DoNotOptimize(array.records);
    qv::ClearRecordArray(array);
  }
  state.SetItemsProcessed(state.iterations() * n);
  b.setExportCenter(nullptr, 0, 0);
}

// The core's list call and its document into `buffer`, whatever its size.
int32_t CoreListToBuffer(qv::CQuenvar* adapter, const std::u16string& params, int32_t n,
                         bool latest, std::vector<char>& buffer) {
  qv::RecordArrayGuard list;
  int32_t total = 0;
  const bool ok = latest ? adapter->FetchLatestMsgList(params, list)
                         : adapter->FetchMsgList(params, list, &total);
  if (!ok) return 2;
  const qv::listdoc::ListPage page =
      latest ? qv::listdoc::LatestListPage(*list) : qv::listdoc::MsgListPage(*list, 1, n, total);
  return qv::listdoc::RenderToHost(page, buffer.data(), buffer.size());
}

// The library's part without the host's buffer limit: the center's records, the list writer and
// the conversion into a buffer large enough for any N.
void CoreList(benchmark::State& state, bool latest) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  b.setCoreCenter(b.records.data(), n, n);
  const std::u16string params = Ascii((latest ? LatestParams(n) : ListParams(n)).c_str());
  const size_t bytes = CoreDocument(n).size();
  std::vector<char> buffer(bytes + 1);
  qv::CQuenvar* adapter = qv::CQuenvar::Instance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CoreListToBuffer(adapter, params, n, latest, buffer));
    benchmark::ClobberMemory();
  }
  if (std::strcmp(buffer.data(), CoreDocument(n).c_str()) != 0) {
    state.SkipWithError("the core's documents differ");
  }
  PerRecord(state, n, bytes);
}

void BM_CoreDocument(benchmark::State& state) { CoreList(state, false); }
void BM_CoreLatestDocument(benchmark::State& state) { CoreList(state, true); }

// The realistic records, or with `cjk` the CJK-heavy ones.
const std::vector<MsgRecord>& RecordSet(bool cjk) {
  return cjk ? TheBench().cjkRecords : TheBench().records;
}

void RapidJson(benchmark::State& state, bool cjk) {
  if (!Ready(state)) return;
  const std::vector<MsgRecord>& records = RecordSet(cjk);
  const auto n = static_cast<int32_t>(state.range(0));
  JsonBuffer out;  // kept between iterations: its growth is paid once
  std::string scratch;
  std::u16string base64;
  for (auto _ : state) {
    RapidJsonDocument(records.data(), n, n, out, scratch, base64);
    benchmark::DoNotOptimize(out.GetString());
  }
  if (CoreDocument(n, cjk) != out.GetString()) {
    state.SkipWithError("RapidJSON's document differs from the core's");
  }
  PerRecord(state, n, out.GetSize());
}

void BM_RapidJsonDocument(benchmark::State& state) { RapidJson(state, false); }
void BM_RapidJsonDocumentCjk(benchmark::State& state) { RapidJson(state, true); }

void BM_Memcpy(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string doc = CoreDocument(static_cast<int32_t>(state.range(0)));
  std::vector<char> buffer(doc.size() + 1);
  for (auto _ : state) {
    std::memcpy(buffer.data(), doc.c_str(), doc.size() + 1);
    benchmark::ClobberMemory();
  }
  PerRecord(state, state.range(0), doc.size());
}

// One paired measurement of the library's share of GetMsgList with `records` records and a page
// of `pageSize`: the export, the bench center's own GetMsgList with the release of its records,
// that again, and the export again; the mean of the two differences, so whatever the second call
// of a pair pays or saves for following the first (the allocator's and the caches' state) cancels.
// Thread CPU time, so that other jobs' turns on the same CPU do not count.
class SharePair {
 public:
  SharePair(int32_t records, int32_t pageSize, const std::vector<MsgRecord>& set)
      : set_(set.data()),
        records_(records),
        params_(ListParams(pageSize)),
        wideParams_(Ascii(params_.c_str())),
        buffer_(QV_RESULT_BUFFER_SIZE) {}

  struct Figures {
    double share = 0;
    double exportCall = 0;
    double centerCall = 0;
  };

  Figures Measure() {
    TheBench().setExportCenter(set_, records_, records_);
    const double e1 = ExportCall();
    const double c1 = CenterCall();
    const double c2 = CenterCall();
    const double e2 = ExportCall();
    return {((e1 - c1) + (e2 - c2)) / 2, (e1 + e2) / 2, (c1 + c2) / 2};
  }

  int32_t result() const { return result_; }
  double docBytes() const { return static_cast<double>(std::strlen(buffer_.data())); }

 private:
  double ExportCall() {
    const double t0 = ThreadClock::now();
    result_ = TheBench().exports.GetMsgList(params_.c_str(), buffer_.data());
    benchmark::ClobberMemory();
    return ThreadClock::now() - t0;
  }
  double CenterCall() {
    const double t0 = ThreadClock::now();
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    TheBench().exportService->GetMsgList(wideParams_.c_str(), &total, &array, 0);
    benchmark::DoNotOptimize(array.records);
    qv::ClearRecordArray(array);
    return ThreadClock::now() - t0;
  }

  const MsgRecord* set_;
  int32_t records_;
  std::string params_;
  std::u16string wideParams_;
  std::vector<char> buffer_;
  int32_t result_ = -1;
};

// The value at `fraction` of the sorted figures, in nanoseconds.
double QuantileNs(std::vector<double>& v, double fraction) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0
                   : v[static_cast<size_t>(fraction * static_cast<double>(v.size() - 1))] * 1e9;
}
double MedianNs(std::vector<double>& v) { return QuantileNs(v, 0.5); }

// The library's share of one GetMsgList call, paired (SharePair). On a shared machine two
// separately measured figures of the center's copying differ by more than the library's whole
// share; the median of the paired differences does not. The benchmark's time is the mean
// difference, counter share_ns the median, share_p25_ns and share_p75_ns the quartiles (how well
// the pairs resolve the share); export_ns and center_ns the medians of the two calls.
void ListShare(benchmark::State& state, bool cjk) {
  if (!Ready(state)) return;
  SharePair pair(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                 RecordSet(cjk));
  std::vector<double> shares;
  std::vector<double> exportTimes;
  std::vector<double> centerTimes;
  for (auto _ : state) {
    const SharePair::Figures f = pair.Measure();
    shares.push_back(f.share);
    exportTimes.push_back(f.exportCall);
    centerTimes.push_back(f.centerCall);
    state.SetIterationTime(f.share > 0 ? f.share : 0);
  }
  state.counters["share_ns"] = MedianNs(shares);
  state.counters["share_p25_ns"] = QuantileNs(shares, 0.25);
  state.counters["share_p75_ns"] = QuantileNs(shares, 0.75);
  state.counters["export_ns"] = MedianNs(exportTimes);
  state.counters["center_ns"] = MedianNs(centerTimes);
  state.counters["result"] = pair.result();  // 0: the page fits the host's buffer
  state.counters["doc_bytes"] = pair.docBytes();
  TheBench().setExportCenter(nullptr, 0, 0);
}

void BM_ListShare(benchmark::State& state) { ListShare(state, false); }
void BM_ListShareCjk(benchmark::State& state) { ListShare(state, true); }

// The growth of that share from `small` to `large` records, the same page: each iteration takes
// one pair at each count, in alternating order, so both counts meet the same spells of the other
// jobs on the machine (a busy minute shifts a share measured alone by more than the 20 % asked
// about). Counters: the medians of each count's shares and the median of the per-iteration ratios.
void BM_ListShareGrowth(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto pageSize = static_cast<int32_t>(state.range(2));
  SharePair small(static_cast<int32_t>(state.range(0)), pageSize, TheBench().records);
  SharePair large(static_cast<int32_t>(state.range(1)), pageSize, TheBench().records);
  std::vector<double> smallShares;
  std::vector<double> largeShares;
  std::vector<double> ratios;
  bool smallFirst = true;
  for (auto _ : state) {
    SharePair::Figures s;
    SharePair::Figures l;
    if (smallFirst) {
      s = small.Measure();
      l = large.Measure();
    } else {
      l = large.Measure();
      s = small.Measure();
    }
    smallFirst = !smallFirst;
    smallShares.push_back(s.share);
    largeShares.push_back(l.share);
    ratios.push_back(s.share > 0 ? l.share / s.share : 0);
    state.SetIterationTime(l.share > 0 ? l.share : 0);
  }
  const double smallNs = MedianNs(smallShares);
  const double largeNs = MedianNs(largeShares);
  state.counters["small_share_ns"] = smallNs;
  state.counters["large_share_ns"] = largeNs;
  state.counters["ratio"] = smallNs > 0 ? largeNs / smallNs : 0;
  state.counters["ratio_of_pairs"] = MedianNs(ratios) / 1e9;
  state.counters["result"] = small.result() + large.result();  // 0: both pages fit
  TheBench().setExportCenter(nullptr, 0, 0);
}

// The library's share of GetMsgList split out of one call instead of taken as the difference of
// two: the export's steps in its order, each timed on its own (thread CPU time): the center's
// hand-over of all records, the list renderer writing the page into a buffer of the host's size
// (the linked core: the library's code), the release of the records. The share is the render; the
// frame before it is a constant few hundred nanoseconds (Export/GetMsgList). Each iteration
// measures both record counts, in alternating order, so that both meet the same spells of the
// other jobs on the machine; beside each such call the center alone (hand-over, release), which
// shows what the release pays for following the render rather than the hand-over: the paired
// share counts that as the library's. Counters: the medians of each step at each count, of the
// per-iteration ratio of the renders and of the release's extra after the render.
class CallSteps {
 public:
  CallSteps(int32_t records, int32_t pageSize)
      : records_(records),
        pageSize_(pageSize),
        wideParams_(Ascii(ListParams(pageSize).c_str())),
        buffer_(QV_RESULT_BUFFER_SIZE) {}

  // One call as the export makes it, and beside it the center alone (hand-over and release, no
  // render), in the order given.
  void Measure(bool exportFirst) {
    if (exportFirst) {
      Call(true);
      Call(false);
    } else {
      Call(false);
      Call(true);
    }
    releaseAfterRender.push_back(release.back() - releaseAlone.back());
  }

  int32_t result() const { return result_; }
  std::vector<double> fill;
  std::vector<double> render;
  std::vector<double> release;
  std::vector<double> releaseAlone;
  // The release after the render less the release right after the hand-over.
  std::vector<double> releaseAfterRender;

 private:
  void Call(bool withRender) {
    Bench& b = TheBench();
    b.setExportCenter(b.records.data(), records_, records_);
    const double t0 = ThreadClock::now();
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    b.exportService->GetMsgList(wideParams_.c_str(), &total, &array, 0);
    benchmark::DoNotOptimize(array.records);
    const double t1 = ThreadClock::now();
    if (withRender) {
      const qv::listdoc::ListPage page =
          qv::listdoc::PageOf(array.records, array.count, 1, pageSize_, total);
      result_ = qv::listdoc::RenderToHost(page, buffer_.data(), buffer_.size());
      benchmark::ClobberMemory();
    }
    const double t2 = ThreadClock::now();
    qv::ClearRecordArray(array);
    const double t3 = ThreadClock::now();
    if (withRender) {
      fill.push_back(t1 - t0);
      render.push_back(t2 - t1);
      release.push_back(t3 - t2);
    } else {
      releaseAlone.push_back(t3 - t2);
    }
  }

  int32_t records_;
  int32_t pageSize_;
  std::u16string wideParams_;
  std::vector<char> buffer_;
  int32_t result_ = -1;
};

void BM_ShareSteps(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto pageSize = static_cast<int32_t>(state.range(2));
  CallSteps small(static_cast<int32_t>(state.range(0)), pageSize);
  CallSteps large(static_cast<int32_t>(state.range(1)), pageSize);
  std::vector<double> ratios;
  bool smallFirst = true;
  bool exportFirst = true;
  for (auto _ : state) {
    if (smallFirst) {
      small.Measure(exportFirst);
      large.Measure(exportFirst);
    } else {
      large.Measure(exportFirst);
      small.Measure(exportFirst);
    }
    // All four orders in turn.
    exportFirst = smallFirst ? !exportFirst : exportFirst;
    smallFirst = !smallFirst;
    ratios.push_back(large.render.back() / small.render.back());
    state.SetIterationTime(large.render.back());
  }
  const double smallNs = MedianNs(small.render);
  const double largeNs = MedianNs(large.render);
  state.counters["small_render_ns"] = smallNs;
  state.counters["large_render_ns"] = largeNs;
  state.counters["ratio"] = smallNs > 0 ? largeNs / smallNs : 0;
  state.counters["ratio_of_pairs"] = MedianNs(ratios) / 1e9;
  state.counters["small_fill_ns"] = MedianNs(small.fill);
  state.counters["large_fill_ns"] = MedianNs(large.fill);
  state.counters["small_release_ns"] = MedianNs(small.release);
  state.counters["large_release_ns"] = MedianNs(large.release);
  state.counters["small_release_after_render_ns"] = MedianNs(small.releaseAfterRender);
  state.counters["large_release_after_render_ns"] = MedianNs(large.releaseAfterRender);
  state.counters["result"] = small.result() + large.result();  // 0: both pages fit
  TheBench().setExportCenter(nullptr, 0, 0);
}

// The renderer's own time for one page, measured directly instead of as a difference: each
// iteration has the bench center hand over all `records` (as the export's fetch does, untimed),
// times the list renderer of the linked core writing the first `pageSize` entries into a buffer of
// the host's size, and releases the records (untimed). With `warm` set the page is rendered once
// untimed before the timed render, so the records come from the cache: the gap between the two
// is what the records' memory state costs, not the renderer's work.
void BM_RenderPage(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto records = static_cast<int32_t>(state.range(0));
  const auto pageSize = static_cast<int32_t>(state.range(1));
  const bool warm = state.range(2) != 0;
  b.setExportCenter(b.records.data(), records, records);
  const std::u16string wideParams = Ascii(ListParams(pageSize).c_str());
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  int32_t result = -1;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    b.exportService->GetMsgList(wideParams.c_str(), &total, &array, 0);
    const qv::listdoc::ListPage page =
        qv::listdoc::PageOf(array.records, array.count, 1, pageSize, total);
    if (warm) result = qv::listdoc::RenderToHost(page, buffer.data(), buffer.size());
    const Clock::time_point t0 = Clock::now();
    result = qv::listdoc::RenderToHost(page, buffer.data(), buffer.size());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    qv::ClearRecordArray(array);
  }
  state.counters["result"] = result;  // 0: the page fits the host's buffer
  state.counters["doc_bytes"] = static_cast<double>(std::strlen(buffer.data()));
  b.setExportCenter(nullptr, 0, 0);
}

// The UTF-8 renderer alone with each instruction set it has: page 1 of `page` entries of a record
// set (the records as the bench holds them, no center) into a buffer of the host's size, with
// SSE2 alone or with SSSE3's shuffles too (skipped where this processor lacks them).
void BM_RenderUtf8(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto page = static_cast<int32_t>(state.range(0));
  const std::vector<MsgRecord>& records = RecordSet(state.range(1) != 0);
  const qv::json::ToUtf8 to{state.range(2) != 0 ? qv::json::Isa::kSsse3 : qv::json::Isa::kSse2};
  if (to.isa == qv::json::Isa::kSsse3 && qv::json::BestIsa() != qv::json::Isa::kSsse3) {
    state.SkipWithError("this processor has no SSSE3");
    return;
  }
  const qv::listdoc::ListPage list = qv::listdoc::PageOf(records.data(), page, 1, page, page);
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  size_t n = 0;
  for (auto _ : state) {
    n = qv::listdoc::RenderUtf8(list, buffer.data(), buffer.size(), to);
    benchmark::ClobberMemory();
  }
  state.counters["doc_bytes"] = static_cast<double>(n);
}

// The peak extra heap of one GetMsgList call through the export, against what the document and
// the records take: the records are the center's string copies (counted by the heap counter) and
// their block (taken from malloc by the center, which reports its size; live throughout the
// document build, where the peak lies). The timing of this benchmark means nothing.
void BM_PeakHeap(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  const double docBytes = static_cast<double>(CoreWideDocument(n).size() * sizeof(char16_t));
  b.setExportCenter(b.records.data(), n, n);
  const std::string params = ListParams(n);
  const std::u16string wideParams = Ascii(params.c_str());
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);

  HeapCountStart();
  MsgRecordArray array{nullptr, 0, 0};
  int32_t total = 0;
  b.exportService->GetMsgList(wideParams.c_str(), &total, &array, 0);
  const int64_t stringBytes = HeapLiveBytes();
  const int64_t blockBytes = b.exportCenterBlockBytes();
  qv::ClearRecordArray(array);
  HeapCountStop();
  const double recordBytes = static_cast<double>(stringBytes + blockBytes);

  int64_t peak = 0;
  int64_t left = 0;
  for (auto _ : state) {
    HeapCountStart();
    benchmark::DoNotOptimize(b.exports.GetMsgList(params.c_str(), buffer.data()));
    peak = HeapPeakBytes() + blockBytes;
    left = HeapLiveBytes();
    HeapCountStop();
  }
  if (stringBytes == 0 || peak == blockBytes) {
    state.SkipWithError("the heap counter did not see the center's or the library's allocations");
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["doc_utf16_bytes"] = docBytes;
  state.counters["record_bytes"] = recordBytes;
  // Target: near 1, never a multiple.
  state.counters["peak_ratio"] = static_cast<double>(peak) / (docBytes + recordBytes);
  // What the library adds beyond the records, against the document's own size.
  state.counters["extra_over_doc"] = (static_cast<double>(peak) - recordBytes) / docBytes;
  state.counters["left_bytes"] = static_cast<double>(left);
  b.setExportCenter(nullptr, 0, 0);
}

}  // namespace

std::string CheckListDocuments(Bench& b) {
  const int32_t n = 100;
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  JsonBuffer reference;
  std::string scratch;
  std::u16string base64;
  std::string error;
  for (const std::vector<MsgRecord>* set : {&b.records, &b.cjkRecords}) {
    b.setExportCenter(set->data(), n, n);
    RapidJsonDocument(set->data(), n, n, reference, scratch, base64);
    for (bool latest : {false, true}) {
      const int32_t result =
          latest ? b.exports.GetLatestMsgList(LatestParams(n).c_str(), buffer.data())
                 : b.exports.GetMsgList(ListParams(n).c_str(), buffer.data());
      if (result != 0 || std::strcmp(buffer.data(), reference.GetString()) != 0) {
        std::fprintf(stderr, "%s (%d):\n%.400s\nRapidJSON:\n%.400s\n",
                     latest ? "GetLatestMsgList" : "GetMsgList", result, buffer.data(),
                     reference.GetString());
        error = "the export's document differs from RapidJSON's";
      }
    }
  }
  b.setExportCenter(nullptr, 0, 0);
  return error;
}

void RegisterListBenchmarks() {
  benchmark::RegisterBenchmark("BM_GetMsgList", BM_GetMsgList)->Arg(100)->Arg(1000)->Arg(10000);
  benchmark::RegisterBenchmark("BM_GetLatestMsgList", BM_GetLatestMsgList)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000);
  benchmark::RegisterBenchmark("BM_CenterFill", BM_CenterFill)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(100000);
  benchmark::RegisterBenchmark("BM_CoreDocument", BM_CoreDocument)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(100000);
  benchmark::RegisterBenchmark("BM_CoreLatestDocument", BM_CoreLatestDocument)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(10000);
  benchmark::RegisterBenchmark("BM_RapidJsonDocument", BM_RapidJsonDocument)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(2107)
      ->Arg(10000)
      ->Arg(100000);
  benchmark::RegisterBenchmark("BM_RapidJsonDocument/cjk", BM_RapidJsonDocumentCjk)
      ->Arg(1000)
      ->Arg(2107);
  benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Arg(100)->Arg(1000)->Arg(10000);
  benchmark::RegisterBenchmark("BM_ListShare", BM_ListShare)
      ->Args({1000, 1000})
      ->Args({10000, 2107})
      ->Args({100000, 2107})
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_ListShare/cjk", BM_ListShareCjk)
      ->Args({1000, 1000})
      ->Args({10000, 2107})
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_ListShareGrowth", BM_ListShareGrowth)
      ->Args({10000, 100000, 2107})
      ->Iterations(25)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_ShareSteps", BM_ShareSteps)
      ->Args({10000, 100000, 2107})
      ->Iterations(41)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_RenderPage", BM_RenderPage)
      ->ArgNames({"records", "page", "warm"})
      ->Args({10000, 2107, 0})
      ->Args({100000, 2107, 0})
      ->Args({10000, 2107, 1})
      ->Args({100000, 2107, 1})
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_RenderUtf8", BM_RenderUtf8)
      ->ArgNames({"page", "cjk", "ssse3"})
      ->ArgsProduct({{1000, 2107}, {0, 1}, {0, 1}});
  benchmark::RegisterBenchmark("BM_PeakHeap/GetMsgList", BM_PeakHeap)->Arg(10000)->Iterations(1);
}

}  // namespace qvbench
