// CMsgCallBack is the library's notification sink: it turns the center's notifications into JSON
// for the host's callbacks. The two callback fields are atomic words: registration writes them on
// host threads while the center reads them on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "quenvar/center.h"
#include "quenvar/quenvar.h"

namespace qv {

class CMsgCallBack;

// Told by the sink around each call of a host function, so that its owner can keep its rule for
// what the host may call from inside (core/call_frames.h). Enter may throw: the host function is
// then not called.
class HostCallWatch {
 public:
  virtual void Enter(const CMsgCallBack& sink) = 0;
  virtual void Leave() noexcept = 0;

 protected:
  ~HostCallWatch() = default;
};

class CMsgCallBack final : public IContentMsgNotify {
 public:
  explicit CMsgCallBack(HostCallWatch* watch = nullptr) noexcept : watch_(watch) {}
  CMsgCallBack(const CMsgCallBack&) = delete;
  CMsgCallBack& operator=(const CMsgCallBack&) = delete;
  ~CMsgCallBack() = default;

  bool QV_CALL OnNewContentArrived(const char16_t* account, const char16_t* taxpayerNo,
                                   const MsgRecordArray* records) override;
  bool QV_CALL OnMsgStateChanged(int32_t id, const char16_t* bizCode, int32_t state,
                                 int32_t stateType) override;
  void QV_CALL OnAuxNotify(int32_t value) override;
  bool QV_CALL OnStateTextNotify(const char16_t* text) override;

  std::atomic<NewMsgCallBack> newMsgCallBack{nullptr};
  std::atomic<StateCallBack> stateCallBack{nullptr};

  static_assert(std::atomic<NewMsgCallBack>::is_always_lock_free);
  static_assert(std::atomic<StateCallBack>::is_always_lock_free);

 private:
  friend class WatchedHostCall;
  HostCallWatch* const watch_;
};

}  // namespace qv
