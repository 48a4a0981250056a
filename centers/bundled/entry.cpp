// Entry points of Halvorne.dll / libHalvorne.so: extern "C", __cdecl, undecorated.
#include "message_center.h"

#if defined(_WIN32)
#define HALVORNE_EXPORT __declspec(dllexport)
#else
#define HALVORNE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

HALVORNE_EXPORT IMsgCenter* QV_CDECL GetMsgCenter(const char16_t* libraryFolder) {
  return halvorne::StartCenter(libraryFolder);
}

HALVORNE_EXPORT int32_t QV_CDECL ReleaseCenter() { return halvorne::StopCenter(); }

}  // extern "C"
