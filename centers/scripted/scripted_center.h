// Inside the scripted center module: what the entry points of each variant call.
#ifndef QV_SCRIPTED_CENTER_H
#define QV_SCRIPTED_CENTER_H

#include "scripted_control.h"

namespace qv::scripted {

// Records the GetMsgCenter call with its folder text; the null-factory variant answers null.
IMsgCenter* Factory(const char16_t* folder, bool returnNull);
// Stops the notification thread, forgets the sinks and records the call.
int32_t ReleaseAll();
IScriptedControl* Control();

}  // namespace qv::scripted

#endif  // QV_SCRIPTED_CENTER_H
