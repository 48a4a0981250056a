// The bundled message center: messages in memory per account, loaded from the feed file beside
// the module, notifications from one thread of its own. The module entry points (entry.cpp) reach
// the one instance through these two functions.
#ifndef HALVORNE_MESSAGE_CENTER_H
#define HALVORNE_MESSAGE_CENTER_H

#include "quenvar/center.h"

namespace halvorne {

// Starts the center (or hands back the running one) for the library in `libraryFolder`, where the
// feed is read and the log written.
IMsgCenter* StartCenter(const char16_t* libraryFolder);
// Stops and joins the notification thread, drops pending notifications, forgets sinks and
// messages. After it returns no sink is called; the next StartCenter begins afresh.
int32_t StopCenter();

}  // namespace halvorne

#endif  // HALVORNE_MESSAGE_CENTER_H
