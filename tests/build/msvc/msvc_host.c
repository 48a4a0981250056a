/* A host as an MSVC user builds it: compiled in MSVC mode (clang --target=i686-pc-windows-msvc),
 * as C and as C++, against the packaged header only, linked with lld-link /safeseh against the
 * packaged Quenvar.lib, without a C runtime. Run from the package's demo/ folder (the bundled
 * center and its feed beside Quenvar.dll), it checks that every call leaves the stack pointer where
 * it was (the stdcall contract of the exports and of the callback), and that TriggerGetData brings
 * the center's notification on another thread within a bounded wait.
 *
 * Exit code 0 when everything holds; otherwise the number of failed checks. */
#include "quenvar/quenvar.h"

#ifndef _MSC_VER
#error "build this in MSVC mode"
#endif

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void* __stdcall CreateEventW(void* security, int manualReset,
                                                   int initialState, const unsigned short* name);
__declspec(dllimport) int __stdcall SetEvent(void* event);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle,
                                                                  unsigned long milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
#ifdef __cplusplus
}
#endif

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define WAIT_OBJECT_0 0UL

/* The stack pointer, read where the macro stands. */
#define READ_ESP(out) __asm__ volatile("movl %%esp, %0" : "=r"(out))

static int g_failures = 0;
static void* g_arrived = 0;
static unsigned long g_callbackThread = 0;
static int g_callbackEspOk = 1;
static int g_newMessages = 0;
static char g_buffer[QV_RESULT_BUFFER_SIZE];

static unsigned long Length(const char* s) {
  unsigned long n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

static void Print(const char* s) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, Length(s), &written, 0);
}

static void PrintInt(long value) {
  char digits[16];
  int n = 0;
  unsigned long v = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
  if (value < 0) Print("-");
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 15);
  while (n > 0) {
    char one[2];
    one[0] = digits[--n];
    one[1] = '\0';
    Print(one);
  }
}

static void Check(int ok, const char* what) {
  Print(ok ? "ok:   " : "FAIL: ");
  Print(what);
  Print("\n");
  if (!ok) ++g_failures;
}

static int Contains(const char* text, const char* part) {
  unsigned long i, j;
  if (text == 0) return 0;
  for (i = 0; text[i] != '\0'; ++i) {
    for (j = 0; part[j] != '\0' && text[i + j] == part[j]; ++j) {
    }
    if (part[j] == '\0') return 1;
  }
  return 0;
}

/* Runs on the center's notification thread. */
static void QV_CALL OnNewMsg(const char* account, const char* taxpayerNo, const char* json) {
  unsigned long before, after;
  READ_ESP(before);
  g_callbackThread = GetCurrentThreadId();
  if (Contains(account, "demo") && Contains(taxpayerNo, "91440300MA5F0DEMO1") &&
      Contains(json, "\"msgList\"")) {
    ++g_newMessages;
  }
  SetEvent(g_arrived);
  READ_ESP(after);
  if (before != after) g_callbackEspOk = 0;
}

static void QV_CALL OnState(const char* text) { (void)text; }

#ifdef __cplusplus
/* What C++ hosts write: the callback a static member, the pointer types checked at compile time. */
struct Host {
  static void QV_CALL OnNew(const char* a, const char* t, const char* j) { OnNewMsg(a, t, j); }
};
static_assert(sizeof(PFN_GetMsgList) == 4, "a 32-bit host");
static const NewMsgCallBack kNewMsgCallBack = &Host::OnNew;  // only a QV_CALL function converts
#define NEW_MSG_CALLBACK kNewMsgCallBack
#else
#define NEW_MSG_CALLBACK OnNewMsg
#endif

/* Calls `call` and checks that the stack pointer is where it was before. */
#define CALL_CHECKED(name, call)                             \
  do {                                                       \
    unsigned long espBefore_, espAfter_;                     \
    READ_ESP(espBefore_);                                    \
    call;                                                    \
    READ_ESP(espAfter_);                                     \
    Check(espBefore_ == espAfter_, name " keeps the stack"); \
  } while (0)

static const char kAccount[] = "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;token=msvc-token;";

static int Run(void) {
  int32_t code = -100;
  int32_t count = -1;
  unsigned long waited;

  Print("built against Quenvar " QUENVAR_VERSION "\n");
  g_arrived = CreateEventW(0, 1, 0, 0);
  Check(g_arrived != 0, "CreateEventW");

  CALL_CHECKED("RegisterNewMsgCallBack", RegisterNewMsgCallBack(NEW_MSG_CALLBACK));
  CALL_CHECKED("RegisterStateCallBack", RegisterStateCallBack(OnState));
  CALL_CHECKED("GetUnreadMsgCount", code = GetUnreadMsgCount("taxpayerNo=1;", &count));
  Check(code == QV_REJECTED && count == -1, "GetUnreadMsgCount without token -> 1");

  /* The center loads area 440300 from its feed and notifies from its own thread. */
  CALL_CHECKED("TriggerGetData",
               TriggerGetData("areaCode=440300;taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;"
                              "token=msvc-token;"));
  waited = WaitForSingleObject(g_arrived, 20000);
  Check(waited == WAIT_OBJECT_0, "the new-message callback arrived within 20 s");
  Check(g_newMessages >= 1, "it carried the demo account's messages");
  Check(g_callbackThread != 0 && g_callbackThread != GetCurrentThreadId(),
        "it ran on another thread than the caller's");
  Check(g_callbackEspOk, "the callback kept the stack");

  CALL_CHECKED("GetUnreadMsgCount", code = GetUnreadMsgCount(kAccount, &count));
  Check(code == QV_OK && count > 0, "GetUnreadMsgCount -> 0 with a count");
  CALL_CHECKED("GetMsgList", code = GetMsgList("pageNo=1;pageSize=3;taxpayerNo=91440300MA5F0DEMO1;"
                                               "personAccount=demo;token=msvc-token;",
                                               g_buffer));
  Check(code == QV_OK && Contains(g_buffer, "\"msgList\""), "GetMsgList -> 0 with a list");
  CALL_CHECKED("ModifyMsgState", code = ModifyMsgState(0, "demo", "msgID=1012;isRead=1;"));
  CALL_CHECKED("RemoveMsgCallBack", RemoveMsgCallBack());
  CALL_CHECKED("Release", Release());
  CloseHandle(g_arrived);

  Print(g_failures == 0 ? "msvc_host: ok\n" : "msvc_host: failures: ");
  if (g_failures != 0) {
    PrintInt(g_failures);
    Print("\n");
  }
  return g_failures;
}

/* The entry point: no C runtime starts this program. */
#ifdef __cplusplus
extern "C"
#endif
    void __cdecl HostStart(void) {
  ExitProcess((unsigned int)Run());
}
