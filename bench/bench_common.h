// What the benchmark files share: the library loaded from a folder with the bench center beside
// it, a second bench center for the core linked into this program, the records, the heap counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/adapter.h"
#include "messages/list_render.h"
#include "quenvar/center.h"
#include "quenvar/quenvar.h"
#include "quenvar_api.h"

namespace qvbench {

using SetRecordsFn = void(QV_CDECL*)(const MsgRecord*, int32_t, int32_t);
using CounterFn = int64_t(QV_CDECL*)();

// Records the center can hand back: enough for the growth benchmark; of the CJK-heavy set
// (realistic_record.h), enough for the 10,000-record list.
constexpr int32_t kMaxRecords = 100000;
constexpr int32_t kMaxCjkRecords = 10000;

// Every export of the loaded library, by name.
using Exports = qv::QuenvarApi;

struct Bench {
  bool ok = false;
  std::string error;
  std::vector<MsgRecord> records;
  std::vector<MsgRecord> cjkRecords;
  Exports exports;
  SetRecordsFn setExportCenter = nullptr;  // the center the loaded library uses
  SetRecordsFn setCoreCenter = nullptr;    // the center the statically linked core uses
  CounterFn exportCenterCalls = nullptr;
  CounterFn exportCenterBlockBytes = nullptr;
  IMsgService* exportService = nullptr;
  std::string libraryLog;  // the loaded library's log file
  std::string coreLog;     // the linked core's log file
  std::string plainLog;    // the file the plain-write baseline appends to
};

// Built on first use; the library and both centers are loaded and checked then.
Bench& TheBench();
// False, with the set-up error reported, when the set-up failed.
bool Ready(benchmark::State& state);

std::u16string Ascii(const char* text);
// GetMsgList's parameters for page 1 of `pageSize`, and GetLatestMsgList's for `count` records.
std::string ListParams(int32_t pageSize);
std::string LatestParams(int32_t count);
// The export's document for N records (of the CJK-heavy set with `cjk`), narrow, built by the
// linked core without a buffer limit.
std::string CoreDocument(int32_t n, bool cjk = false);
// Empties a log file between benchmarks (the writers append, so they go on at the new end).
void EmptyFile(const std::string& path);

// ---- Heap counting (bench_heap.cpp) ----
// While counting, every operator new and delete of the process (the loaded library and the
// centers included) moves a live-byte figure; the peak is its highest value since Start().
void HeapCountStart();
void HeapCountStop();
int64_t HeapLiveBytes();  // net bytes allocated since Start()
int64_t HeapPeakBytes();  // highest net since Start()

}  // namespace qvbench

// The wide document of GetMsgList's first page of `n` records, by the linked core.
inline void WideListDocument(const std::u16string& params, int32_t n, std::u16string& json) {
  qv::RecordArrayGuard list;
  int32_t total = 0;
  if (!qv::CQuenvar::Instance()->FetchMsgList(params, list, &total)) return;
  if ((*list).count < 1 || (*list).records == nullptr) return;
  qv::listdoc::RenderUtf16(qv::listdoc::MsgListPage(*list, 1, n, total), json);
}
