// The contract between Quenvar and a message center module (Halvorne.dll / libHalvorne.so).
//
// Both modules must be built by the same toolchain: the interfaces are called by vtable slot, the
// records hold std::u16string, and record storage crosses the module boundary (see MsgRecordArray).
// The slot order below is the contract; placeholders keep their slots and are never called.
#ifndef QUENVAR_CENTER_H
#define QUENVAR_CENTER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "quenvar/quenvar.h"

// The module entry points are extern "C", __cdecl and undecorated.
#if defined(_WIN32) && !defined(_WIN64)
#define QV_CDECL __cdecl
#else
#define QV_CDECL
#endif

// One message as the center hands it over. Field order is part of the contract.
struct MsgRecord {
  int32_t ID = 0;
  int32_t extraNum1 = 0;
  std::u16string bizCode;
  std::u16string title;
  std::u16string extraText1;
  std::u16string bizName;
  int32_t isHandle = 0;
  int32_t isRead = 0;
  int32_t extraNum2 = 1;
  std::u16string publishDate;
  std::u16string validStartDate;
  std::u16string validEndDate;
  std::u16string origin;
  std::u16string level;
  std::u16string dataType;
  std::u16string extraText2;
  std::u16string appointment;  // written Base64-encoded into list documents
  std::u16string extraText3;
};

// A list the center fills. The center takes the block from std::malloc(capacity *
// sizeof(MsgRecord)) and constructs `count` records in place. An array the library passed in is the
// library's afterwards (also when the call returned false): it destroys the records, std::free()s
// the block and leaves {nullptr, 0, 0}. An array the center passes with a notification stays the
// center's.
struct MsgRecordArray {
  MsgRecord* records;
  int32_t count;
  int32_t capacity;
};

// The library's notification sink. The center calls it from its own threads until ReleaseCenter
// has returned, never after.
class IContentMsgNotify {
 public:
  /* 0 */ virtual bool QV_CALL OnNewContentArrived(const char16_t* account,
                                                   const char16_t* taxpayerNo,
                                                   const MsgRecordArray* records) = 0;
  /* 1 */ virtual bool QV_CALL OnMsgStateChanged(int32_t id, const char16_t* bizCode, int32_t state,
                                                 int32_t stateType) = 0;
  /* 2 */ virtual void QV_CALL OnAuxNotify(int32_t value) = 0;
  /* 3 */ virtual bool QV_CALL OnStateTextNotify(const char16_t* text) = 0;

 protected:
  ~IContentMsgNotify() = default;  // never deleted through the interface
};

class IMsgService {
 public:
  /* 0 */ virtual bool QV_CALL GetMsgList(const char16_t* params, int32_t* total,
                                          MsgRecordArray* out, int32_t reserved) = 0;
  /* 1 */ virtual bool QV_CALL GetLatestMsgList(const char16_t* params, MsgRecordArray* out,
                                                int32_t reserved) = 0;
  /* 2 */ virtual bool QV_CALL GetRemoteData(const char16_t* request, int32_t reserved) = 0;
  /* 3 */ virtual bool QV_CALL GetUnreadMsgCount(const char16_t* params, int32_t* count,
                                                 int32_t reserved) = 0;
  /* 4 */ virtual bool QV_CALL SetContentRemind(const char16_t* params, int32_t reserved) = 0;
  /* 5 */ virtual bool QV_CALL DeleteContentMsg(const char16_t* params, int32_t reserved) = 0;
  /* 6 */ virtual bool QV_CALL DeleteAllMsg(const char16_t* params, int32_t reserved) = 0;
  /* 7 */ virtual bool QV_CALL GetADPicture(std::u16string& inout, int32_t reserved) = 0;
  /* 8 */ virtual int32_t QV_CALL SendShortMsg(const char16_t* params, int32_t reserved) = 0;
  /* 9 */ virtual bool QV_CALL SetNetProxy(const char16_t* params, int32_t reserved) = 0;
  /* 10 */ virtual void QV_CALL Reserved10() {}
  /* 11 */ virtual void QV_CALL Reserved11() {}
  /* 12 */ virtual void QV_CALL Reserved12() {}
  /* 13 */ virtual void QV_CALL Reserved13() {}
  /* 14 */ virtual void QV_CALL Reserved14() {}
  /* 15 */ virtual void QV_CALL Reserved15() {}
  /* 16 */ virtual void QV_CALL Reserved16() {}
  /* 17 */ virtual void QV_CALL Reserved17() {}
  /* 18 */ virtual bool QV_CALL AddLocalMsg(const char16_t* params, int32_t* id,
                                            MsgRecord* record) = 0;
  /* 19 */ virtual int32_t QV_CALL ModifyMsgState(const char16_t* account, const char16_t* empty,
                                                  const char16_t* params) = 0;

 protected:
  ~IMsgService() = default;  // the center owns it; never released through the interface
};

class IMsgCenter {
 public:
  /* 0 */ virtual bool QV_CALL TriggerGetData(const char16_t* params, int32_t reserved) = 0;
  /* 1 */ virtual IMsgService* QV_CALL GetMsgService() = 0;
  /* 2 */ virtual void QV_CALL Reserved2() {}
  /* 3 */ virtual bool QV_CALL RegisterMsgNotify(IContentMsgNotify* sink) = 0;
  /* 4 */ virtual void QV_CALL Reserved4() {}
  /* 5 */ virtual bool QV_CALL RegisterStateNotify(IContentMsgNotify* sink) = 0;
  /* 6 */ virtual bool QV_CALL RemoveMsgNotify(IContentMsgNotify* sink) = 0;
  /* 7 */ virtual bool QV_CALL OpenReader(const char16_t* params, int32_t reserved,
                                          const char16_t* extra) = 0;
  /* 8 */ virtual void QV_CALL Reserved8() {}
  /* 9 */ virtual void QV_CALL Reserved9() {}
  /* 10 */ virtual bool QV_CALL AddLocalMsg(const char16_t* text) = 0;

 protected:
  ~IMsgCenter() = default;  // the center owns it; never released through the interface
};

// Module entry points, looked up by name in the center module.
//   IMsgCenter* GetMsgCenter(const char16_t* libraryFolder);  folder ends with its separator
//   int32_t ReleaseCenter(void);  after it returns, the center never calls the sink again
using GetMsgCenterFn = IMsgCenter*(QV_CDECL*)(const char16_t* libraryFolder);
using ReleaseCenterFn = int32_t(QV_CDECL*)();

static_assert(sizeof(char16_t) == 2, "wide text is UTF-16");
static_assert(sizeof(int32_t) == 4);
static_assert(offsetof(MsgRecordArray, records) == 0);
static_assert(offsetof(MsgRecordArray, count) == sizeof(MsgRecord*));
static_assert(offsetof(MsgRecordArray, capacity) == sizeof(MsgRecord*) + sizeof(int32_t));

#endif  // QUENVAR_CENTER_H
