// Benchmarks of the list documents and the calling frame.
//
//   GetMsgList/N          the export, whole call: parameters in, the bench center copies N records
//                         out, the document is built and converted into the host's buffer
//   CenterFill/N          the bench center's part of that alone: N records copied out and released
//   CoreDocument/N        the library's part without the host's buffer limit: the list writer and
//                         the conversion into a buffer large enough for any N
//   RapidJsonDocument/N   baseline: RapidJSON's Writer building the same document from the same
//                         records (UTF-16 in, UTF-8 out), Base64 of the appointment included
//   Memcpy/N              baseline: copying the finished document
//   Frame/bytes           the calling frame alone: conversion of the parameter text, five key
//                         lookups, the copy of a result of the same size
//   InstanceCommonPath    the adapter accessor once the adapter exists
//
// Narrow text is UTF-8 (the process runs in C.UTF-8, as Linux hosts do).
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/adapter.h"
#include "core/frame.h"
#include "messages/json_text.h"
#include "messages/list_json.h"
#include "messages/records.h"
#include "platform/platform.h"
#include "quenvar/center.h"
#include "quenvar/quenvar.h"

namespace {

using SetRecordsFn = void(QV_CDECL*)(const MsgRecord*, int32_t, int32_t);

constexpr int32_t kMaxRecords = 10000;

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

std::u16string Number(int32_t n) {
  std::u16string out;
  qv::json::AppendInt(out, n);
  return out;
}

MsgRecord Realistic(int32_t i) {
  MsgRecord r;
  r.ID = 100000 + i;
  r.extraNum1 = i;
  r.bizCode = u"GS-1001";
  r.title = u"关于2024年度个人所得税综合所得汇算清缴的通知 No." + Number(i);
  r.bizName = u"税务通知";
  r.isHandle = 0;
  r.isRead = i % 2;
  r.publishDate = u"2024-05-01 09:30:00";
  r.validStartDate = u"2024-05-01 00:00:00";
  r.validEndDate = u"2024-06-30 23:59:59";
  r.origin = u"1";
  r.level = u"2";
  r.dataType = u"1";
  r.appointment = u"请于2024-06-30前登录电子税务局完成申报 Please file it before the end of June";
  r.appointment.resize(60);
  return r;
}

struct Bench {
  bool ok = false;
  std::string error;
  std::vector<MsgRecord> records;
  PFN_GetMsgList getMsgList = nullptr;
  SetRecordsFn setExportCenter = nullptr;  // the center the loaded library uses
  SetRecordsFn setCoreCenter = nullptr;    // the center the statically linked core uses
  IMsgService* exportService = nullptr;
};

bool Copy(const char* from, const std::u16string& to, std::string& error) {
  if (qv::platform::CopyFileReplace(Ascii(from), to)) return true;
  error = std::string("cannot copy ") + from;
  return false;
}

SetRecordsFn CenterControl(const std::u16string& file) {
  void* module = qv::platform::LoadModule(file);
  return reinterpret_cast<SetRecordsFn>(qv::platform::FindSymbol(module, "BenchCenterSetRecords"));
}

std::string Params(int32_t pageSize) {
  return "pageNo=1;pageSize=" + std::to_string(pageSize) +
         ";taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;token=tk;";
}

// ---- The RapidJSON baseline ----

using Utf16In = rapidjson::UTF16<char16_t>;
using Utf8Out = rapidjson::UTF8<char>;
using JsonBuffer = rapidjson::GenericStringBuffer<Utf8Out>;
using JsonWriter = rapidjson::Writer<JsonBuffer, Utf16In, Utf8Out>;

void Utf8Of(std::u16string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void Base64Of(const std::string& bytes, std::u16string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  size_t i = 0;
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 6) & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[v & 63]));
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = b(i) << 16;
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.append(u"==");
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 6) & 63]));
    out.push_back(u'=');
  }
}

void String(JsonWriter& w, const char* key, const std::u16string& value) {
  w.Key(Ascii(key).c_str());
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The same document as GetMsgList's: same keys, order, escapes, Base64 appointment, bare origin
// (the records' origins are numbers).
void RapidJsonDocument(const MsgRecord* records, int32_t count, int32_t total, JsonBuffer& out,
                       std::string& scratch, std::u16string& base64) {
  out.Clear();
  JsonWriter w(out);
  w.StartObject();
  w.Key(u"msgList");
  w.StartArray();
  for (int32_t i = 0; i < count; ++i) {
    const MsgRecord& r = records[i];
    w.StartObject();
    w.Key(u"ID");
    w.Int(r.ID);
    String(w, "title", r.title);
    w.Key(u"isRead");
    w.Int(r.isRead);
    w.Key(u"isHandle");
    w.Int(r.isHandle);
    String(w, "bizCode", r.bizCode);
    String(w, "bizName", r.bizName);
    String(w, "dataType", r.dataType);
    String(w, "level", r.level);
    String(w, "validStartDate", r.validStartDate);
    String(w, "validEndDate", r.validEndDate);
    String(w, "publishDate", r.publishDate);
    Utf8Of(r.appointment, scratch);
    Base64Of(scratch, base64);
    String(w, "appointment", base64);
    w.Key(u"origin");
    w.RawValue(r.origin.data(), r.origin.size(), rapidjson::kNumberType);
    w.EndObject();
  }
  w.EndArray();
  w.Key(u"total");
  w.Int(total);
  w.EndObject();
}

// ---- Set-up: a library folder with the bench center, and the core's own center ----

Bench& TheBench() {
  static Bench* const bench = [] {
    auto* b = new Bench();
    for (int32_t i = 0; i < kMaxRecords; ++i) b->records.push_back(Realistic(i));
    const std::u16string exeFolder = qv::platform::ExecutableFolder();
    const std::u16string folder = exeFolder + u"qv_bench_lib" + qv::platform::kPathSeparator;
    qv::platform::MakeDirectory(folder);
    const std::u16string library = folder + std::u16string(qv::platform::LibraryFileName());
    const std::u16string center = folder + std::u16string(qv::platform::CenterFileName());
    // The core linked into this program loads its center from this program's folder.
    const std::u16string coreCenter = exeFolder + std::u16string(qv::platform::CenterFileName());
    if (!Copy(QV_BENCH_LIBRARY, library, b->error) || !Copy(QV_BENCH_CENTER, center, b->error) ||
        !Copy(QV_BENCH_CENTER, coreCenter, b->error)) {
      return b;
    }
    void* module = qv::platform::LoadModule(library);
    b->getMsgList =
        reinterpret_cast<PFN_GetMsgList>(qv::platform::FindSymbol(module, "GetMsgList"));
    b->setExportCenter = CenterControl(center);
    b->setCoreCenter = CenterControl(coreCenter);
    auto getCenter = reinterpret_cast<GetMsgCenterFn>(
        qv::platform::FindSymbol(qv::platform::LoadModule(center), "GetMsgCenter"));
    if (!b->getMsgList || !b->setExportCenter || !b->setCoreCenter || !getCenter) {
      b->error = "cannot load the library or the bench center";
      return b;
    }
    b->exportService = getCenter(folder.c_str())->GetMsgService();
    if (qv::CQuenvar::Instance()->center == nullptr) {
      b->error = "the core found no center beside the benchmark";
      return b;
    }

    // The export's document must be RapidJSON's byte for byte.
    const int32_t n = 100;
    b->setExportCenter(b->records.data(), n, n);
    std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
    const int32_t result = b->getMsgList(Params(n).c_str(), buffer.data());
    JsonBuffer reference;
    std::string scratch;
    std::u16string base64;
    RapidJsonDocument(b->records.data(), n, n, reference, scratch, base64);
    if (result != 0 || std::strcmp(buffer.data(), reference.GetString()) != 0) {
      b->error = "GetMsgList's document differs from RapidJSON's";
      std::fprintf(stderr, "GetMsgList (%d):\n%.400s\nRapidJSON:\n%.400s\n", result, buffer.data(),
                   reference.GetString());
      return b;
    }
    b->ok = true;
    return b;
  }();
  return *bench;
}

bool Ready(benchmark::State& state) {
  if (TheBench().ok) return true;
  state.SkipWithError(TheBench().error.c_str());
  return false;
}

// The document as the export writes it, narrow, for any N (built by the core, no buffer limit).
std::string CoreDocument(int32_t n) {
  Bench& b = TheBench();
  b.setCoreCenter(b.records.data(), n, n);
  const std::u16string params = Ascii(Params(n).c_str());
  std::u16string json;
  qv::WriteMsgListJson(qv::CQuenvar::Instance(), params, 1, n, json);
  return qv::platform::WideToNarrow(json);
}

void PerRecord(benchmark::State& state, int64_t n, size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}

void BM_GetMsgList(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  b.setExportCenter(b.records.data(), n, n);
  const std::string params = Params(n);
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE);
  int32_t result = -1;
  for (auto _ : state) {
    result = b.getMsgList(params.c_str(), buffer.data());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  // 1: the document was built and measured but does not fit the host's 1,024,000 bytes.
  state.counters["result"] = result;
  PerRecord(state, n, CoreDocument(n).size());
}

void BM_CenterFill(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  b.setExportCenter(b.records.data(), n, n);
  const std::u16string params = Ascii(Params(n).c_str());
  for (auto _ : state) {
    MsgRecordArray array{nullptr, 0, 0};
    int32_t total = 0;
    b.exportService->GetMsgList(params.c_str(), &total, &array, 0);
    benchmark::DoNotOptimize(array.records);
    qv::ClearRecordArray(array);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CoreDocument(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  b.setCoreCenter(b.records.data(), n, n);
  const std::u16string params = Ascii(Params(n).c_str());
  const size_t bytes = CoreDocument(n).size();
  std::vector<char> buffer(bytes + 1);
  for (auto _ : state) {
    std::u16string json;
    qv::WriteMsgListJson(qv::CQuenvar::Instance(), params, 1, n, json);
    benchmark::DoNotOptimize(qv::CopyResult(json, buffer.data(), buffer.size()));
    benchmark::ClobberMemory();
  }
  PerRecord(state, n, bytes);
}

void BM_RapidJsonDocument(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& b = TheBench();
  const auto n = static_cast<int32_t>(state.range(0));
  JsonBuffer out;  // kept between iterations: its growth is paid once
  std::string scratch;
  std::u16string base64;
  for (auto _ : state) {
    RapidJsonDocument(b.records.data(), n, n, out, scratch, base64);
    benchmark::DoNotOptimize(out.GetString());
  }
  const std::string core = CoreDocument(n);
  if (core != out.GetString()) state.SkipWithError("RapidJSON's document differs from the core's");
  PerRecord(state, n, out.GetSize());
}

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

// ---- The calling frame ----

std::string FrameParams(size_t bytes) {
  const std::string keys =
      "pageNo=1;pageSize=20;taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;"
      "token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMzgwMDAwMDAwMCJ9.c2lnbmF0dXJl;processType=1;";
  // The keys stand last, so every lookup scans the whole text.
  std::string memo = "memo=";
  while (memo.size() + 1 + keys.size() < bytes)
    memo.push_back(static_cast<char>('a' + memo.size() % 26));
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

void BM_InstanceCommonPath(benchmark::State& state) {
  benchmark::DoNotOptimize(qv::CQuenvar::Instance());  // built before timing
  for (auto _ : state) benchmark::DoNotOptimize(qv::CQuenvar::Instance());
}

}  // namespace

BENCHMARK(BM_GetMsgList)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CenterFill)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CoreDocument)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RapidJsonDocument)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Memcpy)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Frame)->Arg(200)->Arg(64 * 1024);
BENCHMARK(BM_InstanceCommonPath);

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
