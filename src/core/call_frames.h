// What each thread is doing inside the library, and so what the host may do from inside the
// library's calls of its functions and beside a Release. The whole rule, stated once:
//
// Frames. Every export runs in an ExportFrame. Every call of a host function runs in a HostCall:
// one the library's own code makes (AddLocalMsg, ModifyMsgState, on the caller's thread) or one
// the sink makes for a notification. The outermost frame of a thread decides: it is an export, or
// a notification of the center (the sink's HostCall with no export of ours below it: the center's
// frames are below ours on that thread).
//
// Inside a host function:
//   - Release and RemoveMsgCallBack below an export are carried out when the outermost export
//     ends, RemoveMsgCallBack's first; a Release stops the host callbacks at once.
//   - Release and RemoveMsgCallBack inside a notification are not carried out (one log line): the
//     center may wait in ReleaseCenter or RemoveMsgNotify for this very thread.
//   - Any other export runs on the adapter of the outermost frame. When that adapter is being
//     released meanwhile, the call answers as without a center (one log line) instead of waiting
//     for the Release, which waits for this very thread.
//
// Beside a Release: the outermost export of a thread takes the adapter with a hazard slot, one of
// a fixed set that it holds while it runs (so only it writes that slot, and a Release only reads),
// naming the adapter there before it checks that the adapter is still the current one. A Release
// takes the adapter out of reach first, then waits until no slot names it, then tears it down; a
// call that starts meanwhile waits for the Release and builds a fresh adapter (core/singleton.h).
// The common path writes no word that another thread writes.
#pragma once

#include <cstdint>

#include "notify/msg_callback.h"

namespace qv {

class CQuenvar;
struct ThreadFrames;

// Held by every export for its whole body.
class ExportFrame {
 public:
  // `name` labels the log line of an answer without a center.
  explicit ExportFrame(const char16_t* name);
  // The outermost one lets its adapter go, then carries out what host functions asked for.
  ~ExportFrame();
  ExportFrame(const ExportFrame&) = delete;
  ExportFrame& operator=(const ExportFrame&) = delete;

  // The adapter this export runs on, created when there is none (after a Release under way has
  // finished); the same for every call of one frame. An adapter without a center when the thread
  // is inside a host function of an adapter being released.
  CQuenvar& Adapter();

  enum class Request { kRelease, kRemoveMsgCallBack };
  // For the Release and RemoveMsgCallBack exports. False: carry it out now. True: it was deferred
  // or refused by the rule above.
  bool HandledInsideHostCall(Request request);

 private:
  ThreadFrames& thread_;
  const char16_t* name_;
  CQuenvar* adapter_ = nullptr;
  bool ownsSlot_ = false;  // this frame published adapter_ in the thread's slot
};

// Held around every call of a host function that the library's own code makes.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  ThreadFrames& thread_;
};

// What the sink tells around its calls of host functions (notify/msg_callback.h).
HostCallWatch& SinkHostCalls();

// For Release: returns when no thread's slot names `adapter` any more.
void WaitUntilUnused(const CQuenvar* adapter) noexcept;

}  // namespace qv
