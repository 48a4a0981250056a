/* A minimal Quenvar host in plain C: links the library directly, registers a callback, asks for
 * the unread count and one page of the message list, and adds a local message.
 *
 * Run it from the folder that holds the library and the center module. It exits with 0 when every
 * export answered with a documented code, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quenvar/quenvar.h"

static int g_notifications = 0;

/* Runs on the center's thread, or on the calling thread inside AddLocalMsg and ModifyMsgState.
 * The texts live only during the call. */
static void QV_CALL OnNewMsg(const char* personAccount, const char* taxpayerNo, const char* json) {
  ++g_notifications;
  printf("new message(s) for %s / %s: %s\n", personAccount ? personAccount : "(null)",
         taxpayerNo ? taxpayerNo : "(null)", json ? json : "(null)");
}

static void QV_CALL OnState(const char* text) { printf("state: %s\n", text ? text : "(null)"); }

static int Documented(int32_t code) {
  return code == QV_OK || code == QV_REJECTED || code == QV_CENTER_FAILED;
}

int main(void) {
  static const char account[] = "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;token=demo;";
  char params[QV_ADDLOCAL_BUFFER_SIZE];
  char* buffer;
  int32_t count = -1;
  int32_t code;
  int ok = 1;

  /* The header's version; on Windows the DLL's own is in its version resource (docs/packaging.md).
   */
  printf("built against Quenvar %s (%d)\n", QUENVAR_VERSION, QUENVAR_VERSION_NUMBER);

  buffer = (char*)malloc(QV_RESULT_BUFFER_SIZE);
  if (buffer == NULL) return 1;
  buffer[0] = '\0';

  RegisterNewMsgCallBack(OnNewMsg);
  RegisterStateCallBack(OnState);

  /* Rejected before the center is asked: the token is missing. */
  code = GetUnreadMsgCount("taxpayerNo=1;personAccount=demo;", &count);
  printf("GetUnreadMsgCount without token -> %d\n", (int)code);
  ok = ok && code == QV_REJECTED && count == -1;

  code = GetUnreadMsgCount(account, &count);
  printf("GetUnreadMsgCount -> %d, count %d\n", (int)code, (int)count);
  ok = ok && Documented(code);

  /* A local message: the library writes "msgID=<id>" back into the parameter buffer. */
  snprintf(params, sizeof params, "%stitle=Hello from C;bizCode=C01;", account);
  code = AddLocalMsg(params);
  printf("AddLocalMsg -> %d, buffer now \"%s\"\n", (int)code, code == QV_OK ? params : "");
  ok = ok && Documented(code);
  ok = ok && (code != QV_OK || (strncmp(params, "msgID=", 6) == 0 && g_notifications == 1));

  code = GetMsgList(
      "pageNo=1;pageSize=10;taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;token=demo;", buffer);
  printf("GetMsgList -> %d: %s\n", (int)code, code == QV_OK ? buffer : "");
  ok = ok && Documented(code);

  code = AddLocalMsg(NULL);
  printf("AddLocalMsg(NULL) -> %d\n", (int)code);
  ok = ok && code == QV_EMPTY_INPUT;

  RemoveMsgCallBack();
  Release(); /* no callback runs after this returns */
  free(buffer);
  printf("%s\n", ok ? "minimal_host: ok" : "minimal_host: unexpected result");
  return ok ? 0 : 1;
}
