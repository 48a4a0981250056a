/* The seventeen exports of Quenvar.dll / libQuenvar.so, in ordinal order, as one list.
 *
 * QUENVAR_EXPORTS(X) expands X(ordinal, name, return type, (parameters), stack bytes) once per
 * export. The stack bytes are what a 32-bit stdcall export removes from the stack, the number in
 * its decorated name (GetMsgList@8). quenvar.h declares the exports and their PFN_ pointer types
 * from this list; a host that loads the library at run time can build its own table from it:
 *
 *   #define MY_FIELD(ordinal, name, ret, params, bytes) PFN_##name name;
 *   struct MyApi { QUENVAR_EXPORTS(MY_FIELD) };
 *
 * The types NewMsgCallBack and StateCallBack that two entries name come from quenvar.h. This
 * header compiles as C and as C++. */
#ifndef QUENVAR_QUENVAR_EXPORTS_H
#define QUENVAR_QUENVAR_EXPORTS_H

/* clang-format off */
#define QUENVAR_EXPORTS(X)                                                                    \
  X(1, GetLatestMsgList, int32_t, (const char* params, char* buffer), 8)                      \
  X(2, GetMsgList, int32_t, (const char* params, char* buffer), 8)                            \
  X(3, RegisterNewMsgCallBack, void, (NewMsgCallBack callback), 4)                            \
  X(4, GetUnreadMsgCount, int32_t, (const char* params, int32_t* count), 8)                   \
  X(5, OpenReader, int32_t, (const char* params), 4)                                          \
  X(6, DeleteContentMsg, int32_t, (const char* params), 4)                                    \
  X(7, DeleteAllMsg, int32_t, (const char* params), 4)                                        \
  X(8, Release, void, (void), 0)                                                              \
  X(9, GetADPicture, int32_t, (const char* params, char* buffer), 8)                          \
  X(10, SendShortMsg, int32_t, (const char* params), 4)                                       \
  X(11, RemoveMsgCallBack, void, (void), 0)                                                   \
  X(12, TriggerGetData, void, (const char* params), 4)                                        \
  X(13, SetNetProxy, void, (const char* params), 4)                                           \
  X(14, SetContentRemind, int32_t, (const char* params), 4)                                   \
  X(15, RegisterStateCallBack, void, (StateCallBack callback), 4)                             \
  X(16, AddLocalMsg, int32_t, (char* params), 4)                                              \
  X(17, ModifyMsgState, int32_t,                                                              \
    (const void* reserved, const char* account, const char* params), 12)
/* clang-format on */

#endif /* QUENVAR_QUENVAR_EXPORTS_H */
