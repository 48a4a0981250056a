// The binary contract with the center: vtable slots, record layout, entry point types. A change to
// include/quenvar/center.h that moves a slot or a field breaks every center built against the old
// header; these tests catch it.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "null_service.h"
#include "quenvar/center.h"

namespace {

// Checks the interface of the center at two levels: compile-time assertions fix the types, and the
// tests fix the field order of MsgRecord and the vtable slots they call. The slot tests work by a
// round trip. SlotCenter and SlotService store a slot number in gLastSlot from their overrides,
// CallSlot jumps through the vtable by index, and the test compares the index it used with the
// number that was stored. Both classes share gLastSlot, so it is set to -1 ahead of each call.
static_assert(sizeof(char16_t*) == sizeof(void*));
static_assert(std::is_same_v<decltype(MsgRecordArray::count), int32_t>);
static_assert(std::is_same_v<decltype(MsgRecord::ID), int32_t>);
static_assert(std::is_same_v<decltype(MsgRecord::title), std::u16string>);
// A virtual destructor takes vtable entries of its own, one under MSVC and two under the Itanium
// ABI, so adding one would shift the methods declared after it, by a different amount on each.
static_assert(!std::has_virtual_destructor_v<IMsgCenter>);
static_assert(!std::has_virtual_destructor_v<IMsgService>);
static_assert(!std::has_virtual_destructor_v<IContentMsgNotify>);
static_assert(std::is_same_v<GetMsgCenterFn, IMsgCenter*(QV_CDECL*)(const char16_t*)>);
static_assert(std::is_same_v<ReleaseCenterFn, int32_t(QV_CDECL*)()>);

TEST(Contract, RecordFieldsInTheirOrder) {
  const size_t offsets[] = {offsetof(MsgRecord, ID),
                            offsetof(MsgRecord, extraNum1),
                            offsetof(MsgRecord, bizCode),
                            offsetof(MsgRecord, title),
                            offsetof(MsgRecord, extraText1),
                            offsetof(MsgRecord, bizName),
                            offsetof(MsgRecord, isHandle),
                            offsetof(MsgRecord, isRead),
                            offsetof(MsgRecord, extraNum2),
                            offsetof(MsgRecord, publishDate),
                            offsetof(MsgRecord, validStartDate),
                            offsetof(MsgRecord, validEndDate),
                            offsetof(MsgRecord, origin),
                            offsetof(MsgRecord, level),
                            offsetof(MsgRecord, dataType),
                            offsetof(MsgRecord, extraText2),
                            offsetof(MsgRecord, appointment),
                            offsetof(MsgRecord, extraText3)};
  // Comparing neighbours is enough to prove the whole order. If title and extraText1 changed
  // places, offsets[3] would exceed offsets[4] and the failure would print 4. Sizes and padding
  // may vary, since only the order is tested.
  for (size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
  EXPECT_EQ(offsets[0], 0u);
}

// Each implementation reports the slot it believes it is; the test calls through the raw vtable.
int gLastSlot = -1;

// Slots 2, 4, 8 and 9 have no override here. The class can be instantiated all the same, so none
// of its inherited methods is left pure virtual.
class SlotCenter final : public IMsgCenter {
 public:
  bool QV_CALL TriggerGetData(const char16_t*, int32_t) override { return Hit(0); }
  IMsgService* QV_CALL GetMsgService() override { return Hit(1), nullptr; }
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify*) override { return Hit(3); }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify*) override { return Hit(5); }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify*) override { return Hit(6); }
  bool QV_CALL OpenReader(const char16_t*, int32_t, const char16_t*) override { return Hit(7); }
  bool QV_CALL AddLocalMsg(const char16_t*) override { return Hit(10); }

 private:
  static bool Hit(int slot) {
    gLastSlot = slot;
    return true;
  }
};

// On the do-nothing base the test centers share: it must keep every slot where the contract puts
// it.
class SlotService final : public qv::test::NullService {
 public:
  bool QV_CALL GetMsgList(const char16_t*, int32_t*, MsgRecordArray*, int32_t) override {
    return Hit(0);
  }
  bool QV_CALL GetLatestMsgList(const char16_t*, MsgRecordArray*, int32_t) override {
    return Hit(1);
  }
  bool QV_CALL GetRemoteData(const char16_t*, int32_t) override { return Hit(2); }
  bool QV_CALL GetUnreadMsgCount(const char16_t*, int32_t*, int32_t) override { return Hit(3); }
  bool QV_CALL SetContentRemind(const char16_t*, int32_t) override { return Hit(4); }
  bool QV_CALL DeleteContentMsg(const char16_t*, int32_t) override { return Hit(5); }
  bool QV_CALL DeleteAllMsg(const char16_t*, int32_t) override { return Hit(6); }
  bool QV_CALL GetADPicture(std::u16string&, int32_t) override { return Hit(7); }
  int32_t QV_CALL SendShortMsg(const char16_t*, int32_t) override { return Hit(8); }
  bool QV_CALL SetNetProxy(const char16_t*, int32_t) override { return Hit(9); }
  // The numbers jump from 9 to 18 because slots 10 to 17 stay with NullService; a method added or
  // lost among them would shift this one.
  bool QV_CALL AddLocalMsg(const char16_t*, int32_t*, MsgRecord*) override { return Hit(18); }
  int32_t QV_CALL ModifyMsgState(const char16_t*, const char16_t*, const char16_t*) override {
    return Hit(19);
  }

 private:
  static bool Hit(int slot) {
    gLastSlot = slot;
    return true;
  }
};

// Reads the first pointer-sized word of the object as its vtable pointer, so `object` must point
// at the start of a polymorphic object.
void** VTable(void* object) { return *static_cast<void***>(object); }

// Calls slot `slot` of `object` as a foreign module would: a QV_CALL member takes `this` as its
// first argument (on 32-bit Windows pushed like the others, stdcall).
template <typename R, typename... A>
void CallSlot(void* object, int slot, A... args) {
  using Fn = R(QV_CALL*)(void*, A...);
  // The cast switches off type checking: R and A must match the method's real signature, or the
  // call passes wrong arguments. The result is dropped.
  reinterpret_cast<Fn>(VTable(object)[slot])(object, args...);
}

TEST(Contract, CenterSlots) {
  SlotCenter center;
  void* c = &center;
  const struct {
    int slot;
    void (*call)(void*);
  } cases[] = {
      {0, [](void* o) { CallSlot<bool>(o, 0, static_cast<const char16_t*>(u""), int32_t{0}); }},
      {1, [](void* o) { CallSlot<IMsgService*>(o, 1); }},
      {3, [](void* o) { CallSlot<bool>(o, 3, static_cast<IContentMsgNotify*>(nullptr)); }},
      {5, [](void* o) { CallSlot<bool>(o, 5, static_cast<IContentMsgNotify*>(nullptr)); }},
      {6, [](void* o) { CallSlot<bool>(o, 6, static_cast<IContentMsgNotify*>(nullptr)); }},
      {7,
       [](void* o) {
         CallSlot<bool>(o, 7, static_cast<const char16_t*>(u""), int32_t{0},
                        static_cast<const char16_t*>(u""));
       }},
      {10, [](void* o) { CallSlot<bool>(o, 10, static_cast<const char16_t*>(u"")); }},
  };
  for (const auto& c2 : cases) {
    // Without the reset, a call that landed on a method which records nothing would leave the
    // previous number in place.
    gLastSlot = -1;
    c2.call(c);
    EXPECT_EQ(gLastSlot, c2.slot);
  }
}

TEST(Contract, ServiceSlots) {
  SlotService service;
  void* s = &service;
  const char16_t* text = u"";
  int32_t n = 0;
  MsgRecordArray array{nullptr, 0, 0};
  MsgRecord record;
  std::u16string inout;
  const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 18, 19};
  for (int slot : expected) {
    gLastSlot = -1;
    switch (slot) {
      case 0:
        CallSlot<bool>(s, 0, text, &n, &array, int32_t{0});
        break;
      case 1:
        CallSlot<bool>(s, 1, text, &array, int32_t{0});
        break;
      case 3:
        CallSlot<bool>(s, 3, text, &n, int32_t{0});
        break;
      case 7:
        // The method takes a std::u16string reference, which travels as an address, so the pointer
        // stands in for it.
        CallSlot<bool>(s, 7, &inout, int32_t{0});
        break;
      case 8:
        CallSlot<int32_t>(s, 8, text, int32_t{0});
        break;
      case 18:
        CallSlot<bool>(s, 18, text, &n, &record);
        break;
      case 19:
        CallSlot<int32_t>(s, 19, text, text, text);
        break;
      // Slots 2, 4, 5, 6 and 9 share one signature, text and int32_t returning bool. A new slot
      // that differs needs a case of its own.
      default:
        CallSlot<bool>(s, slot, text, int32_t{0});
        break;
    }
    EXPECT_EQ(gLastSlot, slot);
  }
}

}  // namespace
