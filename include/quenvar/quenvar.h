/* Quenvar host API.
 *
 * Quenvar.dll (32-bit Windows) / libQuenvar.so (Linux) lets a host application use the message
 * center module beside it without linking against it. Every export takes narrow parameter text of
 * "key=value;" pairs in the calling thread's ANSI code page and answers with a result code; texts
 * handed back are in the same code page.
 *
 * This header compiles as C and as C++. */
#ifndef QUENVAR_QUENVAR_H
#define QUENVAR_QUENVAR_H

#include <stdint.h>

#include "quenvar_exports.h" /* QUENVAR_EXPORTS: the list of the exports */
#include "quenvar_version.h" /* QUENVAR_VERSION, QUENVAR_VERSION_NUMBER ... */

/* The calling convention of every export and both host callbacks: the called function removes its
 * arguments (stdcall) on 32-bit Windows, the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define QV_CALL __stdcall
#else
#define QV_CALL
#endif

#if defined(QUENVAR_BUILDING_LIBRARY)
#if defined(_WIN32)
#define QV_API /* the .def made from QUENVAR_EXPORTS: undecorated names, fixed ordinals */
#else
#define QV_API __attribute__((visibility("default")))
#endif
#else
#define QV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. 0, 1 and 2 are what the exports return for their own outcomes; the 0x8... codes are
 * returned as signed 32-bit values when the library itself fails. */
enum {
  QV_OK = 0,            /* success */
  QV_REJECTED = 1,      /* parameters rejected, or the result did not fit the host's buffer */
  QV_CENTER_FAILED = 2, /* the center refused, or there is no center or no message service */
  QV_EMPTY_INPUT = -1   /* AddLocalMsg: null pointer or empty text */
};
#define QV_E_OUTOFMEMORY ((int32_t)0x8007000EL) /* memory exhausted */
#define QV_E_INVALIDARG ((int32_t)0x80070057L)  /* invalid length or argument */
#define QV_E_FAIL ((int32_t)0x80004005L)        /* other failure of the string layer */
#define QV_E_WIN32_BASE ((int32_t)0x80070000L)  /* + error number: a code-page conversion failed */

/* Buffer sizes the library assumes: it cannot learn the real ones. */
#define QV_RESULT_BUFFER_SIZE 1024000 /* GetLatestMsgList, GetMsgList, GetADPicture */
#define QV_ADDLOCAL_BUFFER_SIZE \
  1024 /* AddLocalMsg writes "msgID=..." back into its parameter text */

/* Host callbacks. The texts live only during the call: copy what you keep. */
typedef void(QV_CALL* NewMsgCallBack)(const char* personAccount, const char* taxpayerNo,
                                      const char* json);
typedef void(QV_CALL* StateCallBack)(const char* text);

/* The seventeen exports, ordinals 1..17. Their list (ordinal, name, return type, parameters,
 * stack bytes) is QUENVAR_EXPORTS in quenvar_exports.h; expanded here, the declarations read
 *
 *   QV_API int32_t QV_CALL GetLatestMsgList(const char* params, char* buffer);    ordinal 1
 *   ...
 *   QV_API int32_t QV_CALL ModifyMsgState(const void* reserved, const char* account,
 *                                         const char* params);                    ordinal 17
 *
 * and for hosts that load the library at run time there is one pointer type per export:
 *
 *   typedef int32_t(QV_CALL* PFN_GetLatestMsgList)(const char* params, char* buffer);
 */
#define QV_DECLARE_EXPORT(ordinal, name, ret, params, bytes) QV_API ret QV_CALL name params;
QUENVAR_EXPORTS(QV_DECLARE_EXPORT)
#undef QV_DECLARE_EXPORT

#define QV_DECLARE_EXPORT_POINTER(ordinal, name, ret, params, bytes) \
  typedef ret(QV_CALL* PFN_##name) params;
QUENVAR_EXPORTS(QV_DECLARE_EXPORT_POINTER)
#undef QV_DECLARE_EXPORT_POINTER

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_QUENVAR_H */
