// The host account that the callback, reentry and teardown tests call with, and the scripted
// center's notification of new content for it.
#pragma once

#include "scripted_control.h"

#define QV_ALICE "taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;"

namespace qv::test {

// One new record, ID 7, for alice.
inline scripted::Notification AliceNewContent() {
  scripted::Notification n;
  n.kind = scripted::Notify::NewContent;
  n.account = u"alice";
  n.taxpayerNo = u"91440300MA5TEST001";
  n.records.resize(1);
  n.records[0].ID = 7;
  return n;
}

}  // namespace qv::test
