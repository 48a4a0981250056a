// The performance record: every export against a no-op center, the list documents against
// RapidJSON and memcpy, the conversions against iconv, the log against a plain buffered write,
// the growth to 100,000 records and the peak heap of one list call; after the run, a summary of
// the ratios the targets are set on (medians when run with repetitions).
//
// The library and the bench center are copied into qv_bench_lib/ beside this program under their
// real file names and loaded from there, as a host loads them. The core is also linked into this
// program (with its own copy of the bench center beside the program) for what the exports cannot
// show: the document without the host's buffer limit, the log, the frame alone.
// Narrow text is UTF-8 (the process runs in C.UTF-8, as Linux hosts do).
#include <malloc.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "bench_common.h"
#include "core/adapter.h"
#include "messages/json_text.h"
#include "messages/list_render.h"
#include "platform/platform.h"
#include "realistic_record.h"

namespace qvbench {

void RegisterListBenchmarks();
void RegisterExportBenchmarks();
void RegisterTextBenchmarks();
std::string CheckListDocuments(Bench& b);

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

std::string ListParams(int32_t pageSize) {
  return "pageNo=1;pageSize=" + std::to_string(pageSize) +
         ";taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;token=tk;";
}

std::string LatestParams(int32_t count) {
  return "processType=1;count=" + std::to_string(count) +
         ";taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;token=tk;";
}

void EmptyFile(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) std::filesystem::resize_file(path, 0, ignored);
}

namespace {

bool Copy(const char* from, const std::u16string& to, std::string& error) {
  if (qv::platform::CopyFileReplace(Ascii(from), to)) return true;
  error = std::string("cannot copy ") + from;
  return false;
}

template <typename T>
T Symbol(void* module, const char* name) {
  return reinterpret_cast<T>(qv::platform::FindSymbol(module, name));
}

std::string Narrow(const std::u16string& path) { return qv::platform::WideToNarrow(path); }

bool LoadExports(void* module, Exports& e) {
  return module != nullptr && qv::ResolveQuenvarApi(module, e).empty();
}

Bench* Build() {
  auto* b = new Bench();
  for (int32_t i = 0; i < kMaxRecords; ++i) b->records.push_back(Realistic(i));
  for (int32_t i = 0; i < kMaxCjkRecords; ++i) b->cjkRecords.push_back(CjkHeavy(i));
  const std::u16string exeFolder = qv::platform::ExecutableFolder();
  const std::u16string folder = exeFolder + u"qv_bench_lib" + qv::platform::kPathSeparator;
  qv::platform::MakeDirectory(folder);
  const std::u16string library = folder + std::u16string(qv::platform::LibraryFileName());
  const std::u16string center = folder + std::u16string(qv::platform::CenterFileName());
  // The core linked into this program loads its center from this program's folder.
  const std::u16string coreCenter = exeFolder + std::u16string(qv::platform::CenterFileName());
  b->libraryLog = Narrow(folder + u"Quenvar.log");
  b->coreLog = Narrow(exeFolder + u"Quenvar.log");
  b->plainLog = Narrow(exeFolder + u"plain_write.log");
  EmptyFile(b->libraryLog);
  EmptyFile(b->coreLog);
  EmptyFile(b->plainLog);
  if (!Copy(QV_BENCH_LIBRARY, library, b->error) || !Copy(QV_BENCH_CENTER, center, b->error) ||
      !Copy(QV_BENCH_CENTER, coreCenter, b->error)) {
    return b;
  }
  void* module = qv::platform::LoadModule(library);
  void* centerModule = qv::platform::LoadModule(center);
  void* coreCenterModule = qv::platform::LoadModule(coreCenter);
  b->setExportCenter = Symbol<SetRecordsFn>(centerModule, "BenchCenterSetRecords");
  b->setCoreCenter = Symbol<SetRecordsFn>(coreCenterModule, "BenchCenterSetRecords");
  b->exportCenterCalls = Symbol<CounterFn>(centerModule, "BenchCenterCalls");
  b->exportCenterBlockBytes = Symbol<CounterFn>(centerModule, "BenchCenterBlockBytes");
  auto getCenter = Symbol<GetMsgCenterFn>(centerModule, "GetMsgCenter");
  if (!LoadExports(module, b->exports) || !b->setExportCenter || !b->setCoreCenter ||
      !b->exportCenterCalls || !b->exportCenterBlockBytes || !getCenter) {
    b->error = "cannot load the library or the bench center";
    return b;
  }
  b->exportService = getCenter(folder.c_str())->GetMsgService();
  if (qv::CQuenvar::Instance()->center == nullptr) {
    b->error = "the core found no center beside the benchmark";
    return b;
  }
  b->ok = true;
  return b;
}

}  // namespace

Bench& TheBench() {
  static Bench* const bench = [] {
    Bench* b = Build();
    if (b->ok) {
      // Before anything is timed: the exports' documents must be RapidJSON's byte for byte.
      b->error = CheckListDocuments(*b);
      b->ok = b->error.empty();
    }
    return b;
  }();
  return *bench;
}

bool Ready(benchmark::State& state) {
  if (TheBench().ok) return true;
  state.SkipWithError(TheBench().error.c_str());
  return false;
}

std::string CoreDocument(int32_t n, bool cjk) {
  Bench& b = TheBench();
  b.setCoreCenter((cjk ? b.cjkRecords : b.records).data(), n, n);
  const std::u16string params = Ascii(ListParams(n).c_str());
  std::u16string json;
  WideListDocument(params, n, json);
  return qv::platform::WideToNarrow(json);
}

// ---- The summary ----

namespace {

struct Figure {
  double ns = NAN;  // per call: CPU time, or real time for the benchmarks that use it
  bool median = false;
  std::map<std::string, double> counters;
};

// Shows every run as the console reporter does and keeps each benchmark's figure: the median
// when there are repetitions, else the single run.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : benchmark::ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !isMedian) continue;
      Figure& f = figures_[run.run_name.str()];
      if (f.median && !isMedian) continue;
      static const std::map<benchmark::TimeUnit, double> kToNs = {{benchmark::kNanosecond, 1.0},
                                                                  {benchmark::kMicrosecond, 1e3},
                                                                  {benchmark::kMillisecond, 1e6},
                                                                  {benchmark::kSecond, 1e9}};
      const bool real = run.run_name.time_type == "real_time";
      f.ns =
          (real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * kToNs.at(run.time_unit);
      f.median = isMedian;
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Empty() const { return figures_.empty(); }
  const Figure* Find(const std::string& name) const {
    auto it = figures_.find(name);
    return it == figures_.end() || std::isnan(it->second.ns) ? nullptr : &it->second;
  }
  double Ns(const std::string& name) const {
    const Figure* f = Find(name);
    return f ? f->ns : NAN;
  }
  double Counter(const std::string& name, const std::string& counter) const {
    const Figure* f = Find(name);
    if (f == nullptr) return NAN;
    auto it = f->counters.find(counter);
    return it == f->counters.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, Figure> figures_;
};

std::string Time(double ns) {
  char buf[32];
  if (std::isnan(ns)) return "-";
  if (ns < 1e3) {
    std::snprintf(buf, sizeof buf, "%.1f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
  }
  return buf;
}

// One line: what, the two figures, their ratio and, with a limit, whether it is met.
void Line(const char* what, double a, double b, double limit) {
  const double ratio = a / b;
  const char* verdict = std::isnan(ratio)   ? "not run"
                        : std::isnan(limit) ? ""
                        : ratio <= limit    ? "met"
                                            : "MISSED";
  std::printf("  %-46s %10s / %-10s = %6.2fx", what, Time(a).c_str(), Time(b).c_str(), ratio);
  if (!std::isnan(limit)) std::printf("  (limit %.2gx) %s", limit, verdict);
  std::printf("\n");
}

void Summary(const Recorder& r) {
  if (r.Empty()) return;  // nothing ran (a listing, or a filter that matched nothing)
  std::printf("\nSummary: ratios in this run (CPU time per call; real time for the log runs)\n");

  std::printf(
      "\nAn export without an entry log line against narrow -> wide -> narrow of its 200-byte "
      "text:\n");
  for (const char* name : {"OpenReader", "SetContentRemind"}) {
    Line(name, r.Ns(std::string("BM_Export/") + name), r.Ns(std::string("BM_RoundTrip/") + name),
         3.0);
  }
  std::printf(
      "\nEvery export against the no-op center (against the round trip of a 200-byte text):\n");
  const double roundTrip = r.Ns("BM_RoundTrip/OpenReader");
  for (const char* name :
       {"GetLatestMsgList", "GetMsgList", "RegisterNewMsgCallBack", "GetUnreadMsgCount",
        "OpenReader", "DeleteContentMsg", "DeleteAllMsg", "Release+rebuild", "GetADPicture",
        "SendShortMsg", "RemoveMsgCallBack", "TriggerGetData", "SetNetProxy", "SetContentRemind",
        "RegisterStateCallBack", "AddLocalMsg", "ModifyMsgState"}) {
    Line(name, r.Ns(std::string("BM_Export/") + name), roundTrip, NAN);
  }

  std::printf(
      "\nA logging export against its bare work: the round trip of its 200-byte text and fwrite "
      "+ fflush of its entry line:\n");
  Line("GetUnreadMsgCount", r.Ns("BM_Export/GetUnreadMsgCount"),
       r.Ns("BM_LoggedRoundTrip/GetUnreadMsgCount"), 3.0);

  std::printf("\nA log entry against fwrite + fflush of the same line:\n");
  for (const char* threads : {"1", "8"}) {
    const std::string suffix = std::string("/real_time/threads:") + threads;
    Line((std::string(threads) + (threads[0] == '1' ? " thread" : " threads")).c_str(),
         r.Ns("BM_LogEntry" + suffix), r.Ns("BM_PlainWrite" + suffix), 2.0);
  }

  std::printf("\nList documents against RapidJSON's build of the same document:\n");
  for (const char* n : {"100", "1000", "10000"}) {
    const double rapid = r.Ns(std::string("BM_RapidJsonDocument/") + n);
    for (const char* who :
         {"GetMsgList", "GetLatestMsgList", "CoreDocument", "CoreLatestDocument"}) {
      const std::string name = std::string("BM_") + who + "/" + n;
      Line((std::string(who) + "/" + n).c_str(), r.Ns(name), rapid, 1.0);
    }
  }

  // The core's figure holds the center's copying of the records and their release; RapidJSON's
  // has no center in it.
  std::printf("\nThe library's share alone (CoreDocument less CenterFill) against RapidJSON:\n");
  for (const char* n : {"100", "1000", "10000", "100000"}) {
    const std::string at = std::string("/") + n;
    Line((std::string("CoreDocument - CenterFill/") + n).c_str(),
         r.Ns("BM_CoreDocument" + at) - r.Ns("BM_CenterFill" + at),
         r.Ns("BM_RapidJsonDocument" + at), NAN);
  }

  // Paired: the export and the center alone alternated in one loop, the median of the differences.
  std::printf(
      "\nThe library's share of GetMsgList, paired (the export less the center's hand-over and the "
      "release of the records), against RapidJSON's build of the same entries:\n");
  const auto share = [&](const char* args) {
    return r.Counter(std::string("BM_ListShare/") + args + "/manual_time", "share_ns");
  };
  for (const char* set : {"", "cjk/"}) {
    const std::string rapid = std::string("BM_RapidJsonDocument/") + set;
    Line((std::string(set) + "share 1,000 records / RapidJSON 1,000").c_str(),
         share((std::string(set) + "1000/1000").c_str()), r.Ns(rapid + "1000"), 0.20);
    Line((std::string(set) + "share 2,107 of 10,000 / RapidJSON 2,107").c_str(),
         share((std::string(set) + "10000/2107").c_str()), r.Ns(rapid + "2107"), 0.20);
  }
  // The growth to 100,000 records, shown without a limit (its target was withdrawn: the same
  // instructions at both counts, the difference the machine's cache). From one call's own steps:
  // there the pairs' differences of two 70 to 90 ms calls spread over milliseconds.
  const std::string steps = "BM_ShareSteps/10000/100000/2107/iterations:41/manual_time";
  Line("share 2,107 of 100,000 / of 10,000 (steps)", r.Counter(steps, "large_render_ns"),
       r.Counter(steps, "small_render_ns"), NAN);
  Line("the same, paired (for comparison)", share("100000/2107"), share("10000/2107"), NAN);
  const std::string growth = "BM_ListShareGrowth/10000/100000/2107/iterations:25/manual_time";
  Line("the same, paired, both counts in one loop", r.Counter(growth, "large_share_ns"),
       r.Counter(growth, "small_share_ns"), NAN);

  std::printf("\nGrowth: cost per record at N against that at 1,000 (no target):\n");
  for (const char* who : {"CoreDocument", "RapidJsonDocument", "CenterFill"}) {
    const double at1000 = r.Ns(std::string("BM_") + who + "/1000") / 1000;
    for (const char* n : {"10000", "100000"}) {
      const double perRecord = r.Ns(std::string("BM_") + who + "/" + n) / std::stod(n);
      Line((std::string(who) + " per record, " + n).c_str(), perRecord, at1000, NAN);
    }
  }

  std::printf("\nConversions against iconv (UTF-8 <-> UTF-16LE) on the same text:\n");
  for (const char* dir : {"Utf8ToUtf16", "Utf16ToUtf8"}) {
    for (const char* text : {"ascii/200", "cjk/200", "ascii/65536", "cjk/65536"}) {
      const std::string base = std::string("BM_") + dir + "/";
      Line((std::string(dir) + " " + text).c_str(), r.Ns(base + "Library/" + text),
           r.Ns(base + "Iconv/" + text), NAN);
    }
  }

  const std::string peak = "BM_PeakHeap/GetMsgList/10000/iterations:1";
  const double ratio = r.Counter(peak, "peak_ratio");
  std::printf("\nPeak extra heap of one GetMsgList call at 10,000 records:\n");
  std::printf("  peak %.0f bytes; document (UTF-16) %.0f + records %.0f bytes\n",
              r.Counter(peak, "peak_bytes"), r.Counter(peak, "doc_utf16_bytes"),
              r.Counter(peak, "record_bytes"));
  std::printf("  peak / (document + records) = %.2fx  (near 1, taken as at most 1.5x) %s\n", ratio,
              std::isnan(ratio) ? "not run"
              : ratio <= 1.5    ? "met"
                                : "MISSED");
  std::printf("  beyond the records: %.2fx the document; left after the call: %.0f bytes\n",
              r.Counter(peak, "extra_over_doc"), r.Counter(peak, "left_bytes"));
}

}  // namespace

}  // namespace qvbench

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  // glibc gives the top of its heap back to the system whenever enough of it is free, so the
  // pages of 100,000 records' strings are faulted in anew on every list call, tens of
  // milliseconds that land unevenly on the two calls of a pair. Keep the heap instead.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qvbench::RegisterListBenchmarks();
  qvbench::RegisterExportBenchmarks();
  qvbench::RegisterTextBenchmarks();
  qvbench::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::cout.flush();
  qvbench::Summary(recorder);
  benchmark::Shutdown();
  return 0;
}
