// The export table of the built library against the list in quenvar_exports.h: every export by
// name (and on Windows by its fixed ordinal, undecorated), and the calling convention checked by
// calling each export many times.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "quenvar/quenvar.h"
#include "qv_test.h"

namespace qv::test {
namespace {

struct ExportName {
  int ordinal;
  const char* name;
  int argumentBytes;  // on 32-bit Windows: what a stdcall export removes from the stack
};

#define QV_EXPORT_NAME(ordinal, name, ret, params, bytes) {ordinal, #name, bytes},
constexpr ExportName kExports[] = {QUENVAR_EXPORTS(QV_EXPORT_NAME)};
#undef QV_EXPORT_NAME

// The list itself: ordinals 1..17 in order, and stack bytes that match the parameters (each a
// pointer, four bytes on 32-bit Windows).
template <typename Ret, typename... Params>
constexpr int StackBytes(std::type_identity<Ret(Params...)>) {
  static_assert((std::is_pointer_v<Params> && ...));
  return static_cast<int>(sizeof...(Params)) * 4;
}
#define QV_CHECK_BYTES(number, name, ret, params, bytes)                \
  static_assert(StackBytes(std::type_identity<ret params>{}) == bytes,  \
                #name ": the stack bytes do not match the parameters"); \
  static_assert(kExports[number - 1].ordinal == number, #name ": out of ordinal order");
QUENVAR_EXPORTS(QV_CHECK_BYTES)
#undef QV_CHECK_BYTES
static_assert(std::size(kExports) == 17);

void* Module(const LibraryFolder& lib) {
  // Already loaded by the folder: this gives the same module back.
  return platform::LoadModule(lib.path() + std::u16string(platform::LibraryFileName()));
}

#if defined(_WIN32)
// GetProcAddress takes an ordinal in place of a name when the pointer value is below 0x10000.
void* FindOrdinal(void* module, int ordinal) {
  return platform::FindSymbol(module,
                              reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal)));
}
#endif

class ExportTableTest : public LibraryTest {
 protected:
  CenterVariant Variant() const override { return CenterVariant::kNone; }
};

TEST_F(ExportTableTest, EveryExportResolvesByNameAndMatchesTheApi) {
  void* module = Module(lib());
  ASSERT_NE(module, nullptr);
  const QuenvarApi& a = api();
#define QV_BY_API(ordinal, name, ret, params, bytes) reinterpret_cast<const void*>(a.name),
  const void* const byApi[] = {QUENVAR_EXPORTS(QV_BY_API)};
#undef QV_BY_API
  std::vector<void*> seen;
  for (const ExportName& e : kExports) {
    void* byName = platform::FindSymbol(module, e.name);
    ASSERT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, byApi[e.ordinal - 1]) << e.name;
    for (void* other : seen) EXPECT_NE(byName, other) << e.name << " shares an address";
    seen.push_back(byName);
  }
}

#if defined(_WIN32)
TEST_F(ExportTableTest, OrdinalsOneToSeventeenNameTheSameExports) {
  void* module = Module(lib());
  ASSERT_NE(module, nullptr);
  for (const ExportName& e : kExports) {
    void* byOrdinal = FindOrdinal(module, e.ordinal);
    ASSERT_NE(byOrdinal, nullptr) << e.ordinal;
    EXPECT_EQ(byOrdinal, platform::FindSymbol(module, e.name))
        << "ordinal " << e.ordinal << " is not " << e.name;
  }
  // Nothing beyond the seventeen: no test seam, no ordinal 18.
  EXPECT_EQ(FindOrdinal(module, 18), nullptr);
  EXPECT_EQ(platform::FindSymbol(module, "QuenvarTest_SetCommonFolder"), nullptr);
}

TEST_F(ExportTableTest, NamesAreUndecorated) {
  void* module = Module(lib());
  ASSERT_NE(module, nullptr);
  for (const ExportName& e : kExports) {
    const std::string bytes = std::to_string(e.argumentBytes);
    for (const std::string& decorated :
         {std::string("_") + e.name + "@" + bytes, std::string(e.name) + "@" + bytes,
          std::string("_") + e.name}) {
      EXPECT_EQ(platform::FindSymbol(module, decorated.c_str()), nullptr) << decorated;
    }
  }
}
#endif

// The test seams live in the test variant only; it still has all seventeen exports (Load
// resolves them), and the release library has none of the seams.
TEST(TestVariantTest, OnlyTheTestVariantHasTheSeams) {
  const char* const kSeams[] = {
    "QuenvarTest_SetCommonFolder",
#if defined(_WIN32)
    "QuenvarTest_FailAllocations",
    "QuenvarTest_CountedAllocations",
    "QuenvarTest_AllocationFailed",
#else
    "QuenvarTest_HoldLock",
#endif
  };
  for (bool testVariant : {false, true}) {
    LibraryFolder::Options options;
    options.center = CenterVariant::kNone;
    options.testVariant = testVariant;
    auto lib = LibraryFolder::Create(options);
    ASSERT_NE(lib, nullptr);
    void* module = Module(*lib);
    ASSERT_NE(module, nullptr);
    for (const char* seam : kSeams) {
      EXPECT_EQ(platform::FindSymbol(module, seam) != nullptr, testVariant)
          << seam << (testVariant ? " missing from the test variant" : " in the release library");
    }
  }
}

// ---- Calling convention ----
//
// A caller that believes the export removes its arguments (stdcall) while it does not, or the
// other way round, leaves the stack pointer moved by the argument bytes on every call. The
// frame address of a function called afterwards moves with it, so a drift shows as a different
// mark, and long before 10,000 calls have drifted the caller's own locals are gone.

[[gnu::noinline]] uintptr_t StackMark() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

constexpr int kRounds = 10000;

class CallingConventionTest : public LibraryTest {
 protected:
  // With no center every export runs its frame and answers quickly.
  CenterVariant Variant() const override { return CenterVariant::kNone; }
};

[[gnu::noinline]] int CallEveryExportOnce(const QuenvarApi& a, std::vector<char>& buffer,
                                          int32_t& count, int& drifts) {
  const uintptr_t mark = StackMark();
  int sum = 0;
  // Inline in this frame (a lambda would have a frame of its own).
#define check() drifts += StackMark() != mark ? 1 : 0
  sum += a.GetLatestMsgList("taxpayerNo=T;count=1;personAccount=a;token=k;processType=1;",
                            buffer.data());
  check();
  sum += a.GetMsgList("pageNo=1;pageSize=1;taxpayerNo=T;personAccount=a;token=k;", buffer.data());
  check();
  a.RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  check();
  sum += a.GetUnreadMsgCount("taxpayerNo=T;personAccount=a;token=k;", &count);
  check();
  sum += a.OpenReader("msgID=1;bizCode=B;");
  check();
  sum += a.DeleteContentMsg("msgID=1;");
  check();
  sum += a.DeleteAllMsg(nullptr);
  check();
  sum += a.GetADPicture("softcode=S;personAccount=a;token=k;origin=1;", buffer.data());
  check();
  sum += a.SendShortMsg("mobile=1;content=c;token=k;object=o;");
  check();
  a.RemoveMsgCallBack();
  check();
  a.TriggerGetData("");
  check();
  a.SetNetProxy(nullptr);
  check();
  sum += a.SetContentRemind("taxpayerNo=T;personAccount=a;token=k;msgID=1;needRemind=1;");
  check();
  a.RegisterStateCallBack(HostCallbacks::State(0));
  check();
  std::strcpy(buffer.data(), "taxpayerNo=T;personAccount=a;");
  sum += a.AddLocalMsg(buffer.data());
  check();
  sum += a.ModifyMsgState(nullptr, "a", "");
  check();
  a.Release();
  check();
#undef check
  return sum;
}

TEST_F(CallingConventionTest, EveryExportKeepsTheStackThroughManyCalls) {
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\0');
  int32_t count = 0;
  int drifts = 0;
  int lastSum = 0;
  const uintptr_t mark = StackMark();
  for (int round = 0; round < kRounds; ++round) {
    // Called from here, the helper's frame sits at the same place every round.
    const uintptr_t before = StackMark();
    ASSERT_EQ(before, mark);
    lastSum = CallEveryExportOnce(api(), buffer, count, drifts);
    ASSERT_EQ(drifts, 0) << "stack moved in round " << round;
  }
  EXPECT_EQ(StackMark(), mark);
  // Without a center: rejected nothing, so every call with a result gave 2; ModifyMsgState's
  // empty third argument gives 1.
  EXPECT_EQ(lastSum, 2 * 10 + 1);
}

}  // namespace
}  // namespace qv::test
