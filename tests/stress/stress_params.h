// Parameter texts that pass every export's checks, shared by the stress tests.
#pragma once

namespace qv::stress {

// The texts are compile-time constants in key=value form, ready to hand to an export as they
// stand. Each pair ends in a semicolon, the last one too, since the key checks reject a text whose
// last required pair lacks it.
inline constexpr const char* kUnreadParams = "taxpayerNo=91;personAccount=alice;token=t0k;";
inline constexpr const char* kReaderParams = "msgID=7;bizCode=B1;";
// Here count follows taxpayerNo on purpose: GetLatestMsgList is expected to reject a text that
// starts with count=, as the LatestCountAtTheStart row has it.
inline constexpr const char* kLatestParams =
    "taxpayerNo=91;count=3;personAccount=alice;token=t0k;processType=1;";
inline constexpr const char* kListParams =
    "pageNo=2;pageSize=10;taxpayerNo=91;personAccount=alice;token=t0k;";
inline constexpr const char* kAddLocalParams =
    "taxpayerNo=91;personAccount=alice;title=local;bizType=B7;";
inline constexpr const char* kModifyParams = "msgID=7;state=1;token=t0k;";
inline constexpr const char* kRemindParams =
    "taxpayerNo=91;personAccount=alice;token=t0k;msgID=7;needRemind=1;";
inline constexpr const char* kDeleteParams = "msgID=7;personAccount=alice;";
inline constexpr const char* kPictureParams = "softcode=S1;personAccount=alice;token=t0k;origin=2;";
inline constexpr const char* kShortMsgParams = "mobile=123;content=hi;token=t0k;object=1;";
inline constexpr const char* kProxyParams = "host=proxy;port=8080;";
inline constexpr const char* kTriggerParams = "personAccount=alice;token=t0k;divisionCode=D1;";

}  // namespace qv::stress
