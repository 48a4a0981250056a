// A center module for the benchmarks. GetMsgList and GetLatestMsgList hand back a copy of the
// records the benchmark set, in a fresh block, as every center must. Everything else, and the two
// lists while no records are set, is a no-op: it answers success at once and hands back nothing.
// Every operation counts its calls, so a benchmark can check that an export reached the center.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "null_service.h"
#include "quenvar/center.h"

namespace {

std::atomic<int64_t> gCalls{0};
std::atomic<int64_t> gBlockBytes{0};  // the size of the last record block handed out

// Load and store rather than an atomic increment: the benchmarks call the center from one thread
// at a time, and a locked increment would add its own cost to every call measured.
void Count() {
  gCalls.store(gCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

class BenchService final : public qv::test::NullService {
 public:
  bool QV_CALL GetMsgList(const char16_t*, int32_t* total, MsgRecordArray* out, int32_t) override {
    Count();
    if (total != nullptr) *total = total_;
    return Fill(out);
  }
  bool QV_CALL GetLatestMsgList(const char16_t*, MsgRecordArray* out, int32_t) override {
    Count();
    return Fill(out);
  }
  bool QV_CALL GetRemoteData(const char16_t*, int32_t) override {
    Count();
    return true;
  }
  bool QV_CALL GetUnreadMsgCount(const char16_t*, int32_t* count, int32_t) override {
    Count();
    if (count != nullptr) *count = 0;
    return true;
  }
  bool QV_CALL SetContentRemind(const char16_t*, int32_t) override {
    Count();
    return true;
  }
  bool QV_CALL DeleteContentMsg(const char16_t*, int32_t) override {
    Count();
    return true;
  }
  bool QV_CALL DeleteAllMsg(const char16_t*, int32_t) override {
    Count();
    return true;
  }
  bool QV_CALL GetADPicture(std::u16string&, int32_t) override {
    Count();
    return true;
  }
  int32_t QV_CALL SendShortMsg(const char16_t*, int32_t) override {
    Count();
    return 0;
  }
  bool QV_CALL SetNetProxy(const char16_t*, int32_t) override {
    Count();
    return true;
  }
  bool QV_CALL AddLocalMsg(const char16_t*, int32_t* id, MsgRecord*) override {
    Count();
    if (id != nullptr) *id = 1;
    return true;
  }
  int32_t QV_CALL ModifyMsgState(const char16_t*, const char16_t*, const char16_t*) override {
    Count();
    return 0;
  }

  void Set(const MsgRecord* records, int32_t count, int32_t total) {
    records_ = records;
    count_ = count;
    total_ = total;
  }

 private:
  bool Fill(MsgRecordArray* out) {
    if (out == nullptr || count_ <= 0) return true;
    auto* block =
        static_cast<MsgRecord*>(std::malloc(static_cast<size_t>(count_) * sizeof(MsgRecord)));
    if (block == nullptr) return false;
    gBlockBytes.store(static_cast<int64_t>(static_cast<size_t>(count_) * sizeof(MsgRecord)),
                      std::memory_order_relaxed);
    for (int32_t i = 0; i < count_; ++i) new (&block[i]) MsgRecord(records_[i]);
    out->records = block;
    out->count = count_;
    out->capacity = count_;
    return true;
  }

  const MsgRecord* records_ = nullptr;
  int32_t count_ = 0;
  int32_t total_ = 0;
};

class BenchCenter final : public IMsgCenter {
 public:
  bool QV_CALL TriggerGetData(const char16_t*, int32_t) override {
    Count();
    return true;
  }
  IMsgService* QV_CALL GetMsgService() override { return &service; }
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify*) override {
    Count();
    return true;
  }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify*) override {
    Count();
    return true;
  }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify*) override {
    Count();
    return true;
  }
  bool QV_CALL OpenReader(const char16_t*, int32_t, const char16_t*) override {
    Count();
    return true;
  }
  bool QV_CALL AddLocalMsg(const char16_t*) override {
    Count();
    return true;
  }

  BenchService service;
};

BenchCenter& TheCenter() {
  static BenchCenter* const center = new BenchCenter();  // the module is never unloaded
  return *center;
}

}  // namespace

#if defined(_WIN32)
#define QV_BENCH_EXPORT __declspec(dllexport)
#else
#define QV_BENCH_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

QV_BENCH_EXPORT IMsgCenter* QV_CDECL GetMsgCenter(const char16_t*) { return &TheCenter(); }
QV_BENCH_EXPORT int32_t QV_CDECL ReleaseCenter() { return 0; }

// The records GetMsgList copies out, owned by the benchmark and kept alive while it runs.
QV_BENCH_EXPORT void QV_CDECL BenchCenterSetRecords(const MsgRecord* records, int32_t count,
                                                    int32_t total) {
  TheCenter().service.Set(records, count, total);
}

// Operations called so far, and the bytes of the last record block taken from malloc.
QV_BENCH_EXPORT int64_t QV_CDECL BenchCenterCalls() { return gCalls.load(); }
QV_BENCH_EXPORT int64_t QV_CDECL BenchCenterBlockBytes() { return gBlockBytes.load(); }

}  // extern "C"
