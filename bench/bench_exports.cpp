// The cost of each export against the bench center while it hands back nothing (a no-op center),
// through the library loaded from its folder, with parameter texts of 200 bytes that pass every
// check; beside them the bare narrow -> wide -> narrow conversion of the same text (for a logging
// export, with a plain write of its entry line), the calling frame alone, and the adapter
// accessor.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "core/adapter.h"
#include "frame/frame.h"
#include "frame/trace.h"
#include "platform/platform.h"

namespace qvbench {

namespace {

constexpr size_t kParamBytes = 200;

constexpr std::string_view kIdentity =
    "taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;"
    "token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMzgwMDAwMDAwMCJ9.c2ln;";

// The keys an export needs, then a memo pair that brings the text to exactly `bytes`.
std::string Sized(std::string_view keys, size_t bytes = kParamBytes) {
  std::string text(keys);
  text += "memo=";
  while (text.size() + 1 < bytes) text.push_back(static_cast<char>('a' + text.size() % 26));
  text += ';';
  return text;
}

void QV_CALL NoOpNewMsg(const char*, const char*, const char*) {}
void QV_CALL NoOpState(const char*) {}

struct ExportCase {
  const char* name;
  std::string params;  // empty for the exports without parameters
  int32_t expected;    // the answer every call must give (-2: a void export)
  // One call; returns the answer, or -2 for a void export.
  std::function<int32_t(const Exports&, const std::string&, char*)> call;
};

std::vector<ExportCase> Cases() {
  const std::string id(kIdentity);
  return {
      {"GetLatestMsgList", Sized("processType=1;count=20;" + id), 0,
       [](const Exports& e, const std::string& p, char* buf) {
         return e.GetLatestMsgList(p.c_str(), buf);
       }},
      {"GetMsgList", Sized("pageNo=1;pageSize=20;" + id), 0,
       [](const Exports& e, const std::string& p, char* buf) {
         return e.GetMsgList(p.c_str(), buf);
       }},
      {"RegisterNewMsgCallBack", "", -2,
       [](const Exports& e, const std::string&, char*) {
         e.RegisterNewMsgCallBack(NoOpNewMsg);
         return -2;
       }},
      {"GetUnreadMsgCount", Sized(id), 0,
       [](const Exports& e, const std::string& p, char*) {
         int32_t count = -1;
         return e.GetUnreadMsgCount(p.c_str(), &count);
       }},
      {"OpenReader", Sized("msgID=12;bizCode=GS-1001;" + id), 0,
       [](const Exports& e, const std::string& p, char*) { return e.OpenReader(p.c_str()); }},
      {"DeleteContentMsg", Sized("msgID=12;bizCode=GS-1001;" + id), 0,
       [](const Exports& e, const std::string& p, char*) { return e.DeleteContentMsg(p.c_str()); }},
      {"DeleteAllMsg", Sized(id), 0,
       [](const Exports& e, const std::string& p, char*) { return e.DeleteAllMsg(p.c_str()); }},
      // The adapter is destroyed and built again by the next call, as a host that releases and
      // goes on would see it; RemoveMsgCallBack is that next call.
      {"Release+rebuild", "", -2,
       [](const Exports& e, const std::string&, char*) {
         e.Release();
         e.RemoveMsgCallBack();
         return -2;
       }},
      {"GetADPicture", Sized("softcode=QV01;origin=1;personAccount=13800000000;token=tk;"), 0,
       [](const Exports& e, const std::string& p, char* buf) {
         return e.GetADPicture(p.c_str(), buf);
       }},
      {"SendShortMsg", Sized("mobile=13800000000;content=code 123456;object=1;" + id), 0,
       [](const Exports& e, const std::string& p, char*) { return e.SendShortMsg(p.c_str()); }},
      {"RemoveMsgCallBack", "", -2,
       [](const Exports& e, const std::string&, char*) {
         e.RemoveMsgCallBack();
         return -2;
       }},
      {"TriggerGetData", Sized(id), -2,
       [](const Exports& e, const std::string& p, char*) {
         e.TriggerGetData(p.c_str());
         return -2;
       }},
      {"SetNetProxy", Sized("proxyType=1;proxyHost=10.0.0.1;proxyPort=8080;"), -2,
       [](const Exports& e, const std::string& p, char*) {
         e.SetNetProxy(p.c_str());
         return -2;
       }},
      {"SetContentRemind", Sized("msgID=12;needRemind=1;" + id), 0,
       [](const Exports& e, const std::string& p, char*) { return e.SetContentRemind(p.c_str()); }},
      {"RegisterStateCallBack", "", -2,
       [](const Exports& e, const std::string&, char*) {
         e.RegisterStateCallBack(NoOpState);
         return -2;
       }},
      // The export writes "msgID=..." back into the text: each call gets a fresh copy (a 201-byte
      // copy, part of the figure).
      {"AddLocalMsg", Sized("bizType=GS-1001;title=Notice;" + id), 0,
       [](const Exports& e, const std::string& p, char* buf) {
         std::memcpy(buf, p.c_str(), p.size() + 1);
         return e.AddLocalMsg(buf);
       }},
      {"ModifyMsgState", Sized("msgID=12;bizCode=GS-1001;state=1;stateType=1;" + id), 0,
       [](const Exports& e, const std::string& p, char*) {
         return e.ModifyMsgState(nullptr, "13800000000", p.c_str());
       }},
  };
}

void BM_Export(benchmark::State& state, const ExportCase& c) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const Exports& e = b.exports;
  b.setExportCenter(nullptr, 0, 0);  // the no-op center: no records, success
  // The host's callbacks are registered, as a host that wants notifications has them.
  e.RegisterNewMsgCallBack(NoOpNewMsg);
  e.RegisterStateCallBack(NoOpState);
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  const int32_t first = c.call(e, c.params, buffer.data());
  if (first != c.expected) {
    state.SkipWithError((std::string(c.name) + " gave " + std::to_string(first)).c_str());
    return;
  }
  const int64_t callsBefore = b.exportCenterCalls();
  int32_t result = 0;
  for (auto _ : state) {
    result = c.call(e, c.params, buffer.data());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.counters["center_calls"] = benchmark::Counter(
      static_cast<double>(b.exportCenterCalls() - callsBefore), benchmark::Counter::kAvgIterations);
  state.counters["param_bytes"] = static_cast<double>(c.params.size());
  if (result != c.expected) state.SkipWithError("the answer changed while timed");
  EmptyFile(b.libraryLog);
}

// The narrow -> wide -> narrow conversion of an export's parameter text, nothing else.
void BM_RoundTrip(benchmark::State& state, const std::string& params) {
  for (auto _ : state) {
    std::u16string wide = qv::platform::NarrowToWide(params.c_str());
    std::string narrow = qv::platform::WideToNarrow(wide);
    benchmark::DoNotOptimize(narrow.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(params.size()));
}

// The bare work of a logging export: the round trip of its parameter text and a plain write
// (fwrite + fflush, one FILE opened "ab") of the entry line it writes, read back from its log.
void BM_LoggedRoundTrip(benchmark::State& state, const ExportCase& c) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  b.setExportCenter(nullptr, 0, 0);
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  EmptyFile(b.libraryLog);
  c.call(b.exports, c.params, buffer.data());
  std::string line;
  std::getline(std::ifstream(b.libraryLog, std::ios::binary), line);
  EmptyFile(b.libraryLog);
  static std::FILE* const file = std::fopen((b.plainLog + ".export").c_str(), "ab");
  if (file == nullptr || line.empty()) {
    state.SkipWithError("no file, or the export wrote no line");
    return;
  }
  line += '\n';
  for (auto _ : state) {
    std::u16string wide = qv::platform::NarrowToWide(c.params.c_str());
    std::string narrow = qv::platform::WideToNarrow(wide);
    benchmark::DoNotOptimize(narrow.data());
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    benchmark::ClobberMemory();
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
  EmptyFile(b.plainLog + ".export");
}

// ---- The calling frame ----

std::string FrameParams(size_t bytes) {
  const std::string keys =
      "pageNo=1;pageSize=20;taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;"
      "token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMzgwMDAwMDAwMCJ9.c2lnbmF0dXJl;processType=1;";
  // The keys stand last, so every lookup scans the whole text.
  std::string memo = "memo=";
  while (memo.size() + 1 + keys.size() < bytes) {
    memo.push_back(static_cast<char>('a' + memo.size() % 26));
  }
  return memo + ";" + keys;
}

void BM_Frame(benchmark::State& state) {
  const std::string params = FrameParams(static_cast<size_t>(state.range(0)));
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  static constexpr std::u16string_view kKeys[] = {u"pageNo", u"pageSize", u"taxpayerNo",
                                                  u"personAccount", u"token"};
  for (auto _ : state) {
    std::u16string wide = qv::platform::NarrowToWide(params.c_str());
    for (std::u16string_view key : kKeys) benchmark::DoNotOptimize(qv::FindKey(wide, key));
    benchmark::DoNotOptimize(qv::CopyResult(wide, buffer.data(), QV_RESULT_BUFFER_SIZE));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(params.size()));
  state.counters["param_bytes"] = static_cast<double>(params.size());
}

// The export boundary around an empty body: the bare exception guard, and the guard with the call
// trace switched off (the default), which every export pays.
void BM_Boundary_Guarded(benchmark::State& state) {
  int32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::Guarded([&]() -> int32_t { return value; }));
  }
}

void BM_Boundary_TracedOff(benchmark::State& state) {
  int32_t value = 0;
  const char* params = "token=t;";
  if (qv::TraceOn()) state.SkipWithError("the trace is switched on for this build's folder");
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::Traced(u"Bench", {qv::TraceText(u"params", params)},
                                        [&]() -> int32_t { return value; }));
  }
}

void BM_InstanceCommonPath(benchmark::State& state) {
  benchmark::DoNotOptimize(qv::CQuenvar::Instance());  // built before timing
  for (auto _ : state) benchmark::DoNotOptimize(qv::CQuenvar::Instance());
}

}  // namespace

void RegisterExportBenchmarks() {
  static const std::vector<ExportCase> cases = Cases();
  for (const ExportCase& c : cases) {
    benchmark::RegisterBenchmark((std::string("BM_Export/") + c.name).c_str(), BM_Export, c);
  }
  // The common path beside other threads: an export that logs nothing, on 1 and on 8 threads at
  // once (the center's call counter is the only word they share).
  for (const ExportCase& c : cases) {
    if (std::string_view(c.name) == "OpenReader") {
      benchmark::RegisterBenchmark((std::string("BM_ExportThreads/") + c.name).c_str(), BM_Export,
                                   c)
          ->Threads(1)
          ->Threads(8)
          ->UseRealTime();
    }
  }
  for (const ExportCase& c : cases) {
    if (std::string_view(c.name) == "OpenReader" ||
        std::string_view(c.name) == "SetContentRemind") {
      benchmark::RegisterBenchmark((std::string("BM_RoundTrip/") + c.name).c_str(), BM_RoundTrip,
                                   c.params);
    }
  }
  for (const ExportCase& c : cases) {
    if (std::string_view(c.name) == "GetUnreadMsgCount") {
      benchmark::RegisterBenchmark((std::string("BM_LoggedRoundTrip/") + c.name).c_str(),
                                   BM_LoggedRoundTrip, c);
    }
  }
  benchmark::RegisterBenchmark("BM_Frame", BM_Frame)->Arg(200)->Arg(64 * 1024);
  benchmark::RegisterBenchmark("BM_InstanceCommonPath", BM_InstanceCommonPath);
  benchmark::RegisterBenchmark("BM_Boundary/Guarded", BM_Boundary_Guarded);
  benchmark::RegisterBenchmark("BM_Boundary/TracedOff", BM_Boundary_TracedOff);
}

}  // namespace qvbench
