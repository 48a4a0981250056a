// Module entry points of one variant of the scripted center, chosen by compile definitions:
//   QV_SCRIPTED_NO_FACTORY    no GetMsgCenter export
//   QV_SCRIPTED_NO_RELEASE    no ReleaseCenter export
//   QV_SCRIPTED_NULL_FACTORY  GetMsgCenter answers null
#include "scripted_center.h"

#if defined(_WIN32)
#define QV_SCRIPTED_EXPORT __declspec(dllexport)
#else
#define QV_SCRIPTED_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

#if !defined(QV_SCRIPTED_NO_FACTORY)
QV_SCRIPTED_EXPORT IMsgCenter* QV_CDECL GetMsgCenter(const char16_t* libraryFolder) {
#if defined(QV_SCRIPTED_NULL_FACTORY)
  return qv::scripted::Factory(libraryFolder, true);
#else
  return qv::scripted::Factory(libraryFolder, false);
#endif
}
#endif

#if !defined(QV_SCRIPTED_NO_RELEASE)
QV_SCRIPTED_EXPORT int32_t QV_CDECL ReleaseCenter() { return qv::scripted::ReleaseAll(); }
#endif

QV_SCRIPTED_EXPORT qv::scripted::IScriptedControl* QV_CDECL ScriptedCenterControl() {
  return qv::scripted::Control();
}

}  // extern "C"
