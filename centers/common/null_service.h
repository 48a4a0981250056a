// A message service that does nothing: every operation answers success at once and hands back
// nothing (no records, no count, the picture text as it came), so a test center, fuzzer or
// benchmark overrides only the operations it cares about.
//
// Header-only on purpose: it is compiled into each center module, which the library calls by
// vtable slot, so it must be built by the same toolchain as the module that derives from it.
#pragma once

#include <cstdint>
#include <string>

#include "quenvar/center.h"

namespace qv::test {

class NullService : public IMsgService {
 public:
  bool QV_CALL GetMsgList(const char16_t*, int32_t*, MsgRecordArray*, int32_t) override {
    return true;
  }
  bool QV_CALL GetLatestMsgList(const char16_t*, MsgRecordArray*, int32_t) override { return true; }
  bool QV_CALL GetRemoteData(const char16_t*, int32_t) override { return true; }
  bool QV_CALL GetUnreadMsgCount(const char16_t*, int32_t*, int32_t) override { return true; }
  bool QV_CALL SetContentRemind(const char16_t*, int32_t) override { return true; }
  bool QV_CALL DeleteContentMsg(const char16_t*, int32_t) override { return true; }
  bool QV_CALL DeleteAllMsg(const char16_t*, int32_t) override { return true; }
  bool QV_CALL GetADPicture(std::u16string&, int32_t) override { return true; }
  int32_t QV_CALL SendShortMsg(const char16_t*, int32_t) override { return 0; }
  bool QV_CALL SetNetProxy(const char16_t*, int32_t) override { return true; }
  bool QV_CALL AddLocalMsg(const char16_t*, int32_t*, MsgRecord*) override { return true; }
  int32_t QV_CALL ModifyMsgState(const char16_t*, const char16_t*, const char16_t*) override {
    return 0;
  }

 protected:
  ~NullService() = default;  // like the interface: never deleted through it
};

}  // namespace qv::test
