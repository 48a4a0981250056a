// Control interface of the scripted center module (Halvorne_scripted*), shared by the module and
// the tests. The module exports
//
//   extern "C" qv::scripted::IScriptedControl* QV_CDECL ScriptedCenterControl();
//
// A test reaches the control object of the very module instance the library loaded by looking the
// export up in the center file of the library's folder (tests/support does that).
//
// Everything here is thread-safe. Scripts are sticky: an answer holds until it is changed or
// Reset() runs. Both modules must come from the same toolchain: the types below hold std
// containers.
#ifndef QV_SCRIPTED_CONTROL_H
#define QV_SCRIPTED_CONTROL_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quenvar/center.h"

namespace qv::scripted {

// Every operation the module can receive.
enum class Op : int32_t {
  // Module entry points.
  GetMsgCenter,
  ReleaseCenter,
  // IMsgCenter.
  TriggerGetData,
  GetMsgService,
  RegisterMsgNotify,
  RegisterStateNotify,
  RemoveMsgNotify,
  OpenReader,
  CenterAddLocalMsg,  // IMsgCenter::AddLocalMsg
  // IMsgService.
  GetMsgList,
  GetLatestMsgList,
  GetRemoteData,
  GetUnreadMsgCount,
  SetContentRemind,
  DeleteContentMsg,
  DeleteAllMsg,
  GetADPicture,
  SendShortMsg,
  SetNetProxy,
  ServiceAddLocalMsg,  // IMsgService::AddLocalMsg
  ModifyMsgState,
  kCount
};

inline std::string_view OpName(Op op) {
  constexpr std::string_view kNames[] = {"GetMsgCenter",
                                         "ReleaseCenter",
                                         "IMsgCenter::TriggerGetData",
                                         "IMsgCenter::GetMsgService",
                                         "IMsgCenter::RegisterMsgNotify",
                                         "IMsgCenter::RegisterStateNotify",
                                         "IMsgCenter::RemoveMsgNotify",
                                         "IMsgCenter::OpenReader",
                                         "IMsgCenter::AddLocalMsg",
                                         "IMsgService::GetMsgList",
                                         "IMsgService::GetLatestMsgList",
                                         "IMsgService::GetRemoteData",
                                         "IMsgService::GetUnreadMsgCount",
                                         "IMsgService::SetContentRemind",
                                         "IMsgService::DeleteContentMsg",
                                         "IMsgService::DeleteAllMsg",
                                         "IMsgService::GetADPicture",
                                         "IMsgService::SendShortMsg",
                                         "IMsgService::SetNetProxy",
                                         "IMsgService::AddLocalMsg",
                                         "IMsgService::ModifyMsgState"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Op::kCount));
  const auto i = static_cast<size_t>(op);
  return i < static_cast<size_t>(Op::kCount) ? kNames[i] : std::string_view("?");
}

// One call as the module received it. Texts are copied; a null pointer gives an empty text with
// its *Null flag set.
struct Call {
  Op op = Op::kCount;
  // The main text argument: the folder of GetMsgCenter, the parameters or request text of every
  // operation, the text of IMsgCenter::AddLocalMsg, the incoming value of GetADPicture's string,
  // the third argument ("params") of ModifyMsgState.
  std::u16string text;
  bool textNull = false;
  // OpenReader's `extra`; ModifyMsgState's second argument (`empty`).
  std::u16string extra;
  bool extraNull = false;
  // ModifyMsgState's first argument.
  std::u16string account;
  bool accountNull = false;
  // The sink of the three registration operations.
  const void* sink = nullptr;
  // The 32-bit argument that is always passed as 0.
  int32_t reserved = 0;
  // Out arguments: whether the pointer (total, count, id, record, array) was non-null, and the
  // value found behind it on entry (total, count, id).
  bool outPresent = false;
  int32_t outIn = 0;
  bool out2Present = false;  // GetMsgList: the array; IMsgService::AddLocalMsg: the record
  // The record array as handed in (GetMsgList, GetLatestMsgList).
  const void* arrayRecordsIn = nullptr;
  int32_t arrayCountIn = 0;
  int32_t arrayCapacityIn = 0;
  std::thread::id thread;
};

// Answer of GetMsgList / GetLatestMsgList.
struct ListAnswer {
  bool result = true;
  std::vector<MsgRecord> records;  // constructed into a fresh std::malloc block
  // Capacity of the block; below records.size() means records.size(). A block with capacity > 0
  // and no records is handed over too; with capacity 0 and no records the array is left as is.
  int32_t capacity = 0;
  int32_t total = 0;       // GetMsgList only
  bool writeTotal = true;  // GetMsgList only
};

struct CountAnswer {  // GetUnreadMsgCount
  bool result = true;
  int32_t count = 0;
  bool writeCount = true;
};

struct PictureAnswer {  // GetADPicture
  bool result = true;
  bool replace = true;  // false leaves the string as the library passed it
  std::u16string answer;
};

struct AddLocalAnswer {  // IMsgService::AddLocalMsg
  bool result = true;
  int32_t id = 1;
  bool writeId = true;
  MsgRecord record;
  bool writeRecord = true;
};

enum class Notify : int32_t { NewContent, StateChanged, Aux, StateText };

// A notification to deliver from the module's own thread.
struct Notification {
  Notify kind = Notify::NewContent;
  // Target. Null: every sink registered for this kind and not removed since (NewContent: through
  // RegisterMsgNotify; the other kinds: through RegisterStateNotify). Otherwise exactly this sink.
  IContentMsgNotify* sink = nullptr;
  // NewContent.
  std::u16string account;
  bool accountNull = false;
  std::u16string taxpayerNo;
  bool taxpayerNoNull = false;
  std::vector<MsgRecord> records;
  bool nullArray = false;  // pass a null MsgRecordArray pointer
  // StateChanged.
  int32_t id = 0;
  std::u16string bizCode;
  bool bizCodeNull = false;
  int32_t state = 0;
  int32_t stateType = 0;
  // Aux.
  int32_t auxValue = 0;
  // StateText.
  std::u16string text;
  bool textNull = false;
};

struct FireResult {
  bool delivered = false;  // false: ReleaseCenter or Reset stopped the module before it ran
  int32_t sinks = 0;       // sinks called
  bool answer = false;     // the last sink's answer (Aux: true); false when no sink was called
};

class IScriptedControl {
 public:
  // Stops the notification thread, forgets sinks, calls and counters, restores default answers.
  virtual void Reset() = 0;

  // ---- Scripting (defaults: every bool true, every int 0, empty lists) ----
  // Bool answer of any bool operation that has no richer answer below.
  virtual void SetResult(Op op, bool result) = 0;
  // SendShortMsg and ModifyMsgState.
  virtual void SetIntResult(Op op, int32_t result) = 0;
  virtual void SetList(Op op, const ListAnswer& answer) = 0;  // GetMsgList, GetLatestMsgList
  virtual void SetUnreadCount(const CountAnswer& answer) = 0;
  virtual void SetPicture(const PictureAnswer& answer) = 0;
  virtual void SetAddLocal(const AddLocalAnswer& answer) = 0;
  virtual void SetNullService(bool nullService) = 0;

  // ---- Reading back ----
  virtual std::vector<Call> Calls() = 0;
  virtual std::vector<Call> CallsOf(Op op) = 0;
  virtual int32_t CountOf(Op op) = 0;
  virtual void ClearCalls() = 0;
  // Sinks registered and not removed.
  virtual std::vector<IContentMsgNotify*> MsgSinks() = 0;
  virtual std::vector<IContentMsgNotify*> StateSinks() = 0;

  // ---- Notifications, from the module's own thread ----
  // Delivers one notification and waits until it was delivered.
  virtual FireResult Fire(const Notification& notification) = 0;
  // Delivers the notification again and again until StopContinuous, Reset or ReleaseCenter.
  virtual void StartContinuous(const Notification& notification) = 0;
  // Stops continuous delivery and returns how many were delivered since StartContinuous.
  virtual int64_t StopContinuous() = 0;
  // Deliveries of the continuous mode so far; blocks until at least `atLeast` happened or the
  // mode stopped, and returns the count.
  virtual int64_t WaitContinuous(int64_t atLeast) = 0;

  // ---- Faults ----
  // The operation throws a C++ exception (ScriptedFault) into its caller instead of answering,
  // after it recorded the call and did its work: a list hands its records over, GetADPicture
  // replaces the string, IMsgService::AddLocalMsg writes the id and record, the registrations
  // change the sinks, ReleaseCenter stops delivering. Sticky until cleared or Reset().
  virtual void SetThrows(Op op, bool throws) = 0;
  // As a center may be written: ReleaseCenter waits until the notification thread has ended, and
  // RemoveMsgNotify until no delivery is in progress, also when asked from that very thread (which
  // then waits forever). Off: asked from inside a delivery, neither waits for itself. Sticky until
  // cleared or Reset().
  virtual void SetWaitsForItself(bool waits) = 0;

 protected:
  ~IScriptedControl() = default;
};

// What a throwing operation throws.
struct ScriptedFault : std::runtime_error {
  explicit ScriptedFault(std::string_view op) : std::runtime_error(std::string(op)) {}
};

using ScriptedCenterControlFn = IScriptedControl*(QV_CDECL*)();

}  // namespace qv::scripted

#endif  // QV_SCRIPTED_CONTROL_H
