// Control interface of the soak's center module (Halvorne_stress), shared by the module and the
// soak. The module exports
//
//   extern "C" qv::stress::IStressControl* QV_CDECL StressCenterControl();
//
// The center answers every operation with success, and while firing it sends notifications from
// two threads of its own to every sink registered with it, each carrying a fresh sequence number:
//   new content   account "center", one record whose ID is the number
//   state change  ID the number
//   state text    "center;seq=<number>;"
// ReleaseCenter forgets the sinks and returns only when no delivery is in flight; the threads
// keep running and deliver again once a sink is registered.
#ifndef QV_STRESS_CONTROL_H
#define QV_STRESS_CONTROL_H

#include <cstdint>

#include "quenvar/center.h"

namespace qv::stress {

enum class Kind : int32_t { NewContent, StateChanged, StateText, kCount };

struct CenterCounts {
  int64_t delivered[3] = {0, 0, 0};  // sink calls, per Kind
  int64_t refused = 0;               // sink calls answered false
  int64_t serviceCalls = 0;          // calls on IMsgCenter and IMsgService
  int64_t registrations = 0;         // RegisterMsgNotify and RegisterStateNotify
  int64_t releases = 0;              // ReleaseCenter
};

class IStressControl {
 public:
  // Sequence numbers run from 1 to `limit`; the threads idle once it is reached.
  virtual void StartFiring(int64_t limit) = 0;
  // Stops and joins the firing threads; afterwards no delivery is in flight.
  virtual void StopFiring() = 0;
  // Waits until at least `atLeast` deliveries happened in all, or the limit was reached.
  virtual int64_t WaitDeliveries(int64_t atLeast) = 0;
  virtual CenterCounts Counts() = 0;
  // Whether the number was delivered to a sink (and answered true).
  virtual bool Delivered(int64_t seq) = 0;

 protected:
  ~IStressControl() = default;
};

using StressCenterControlFn = IStressControl*(QV_CDECL*)();

}  // namespace qv::stress

#endif  // QV_STRESS_CONTROL_H
