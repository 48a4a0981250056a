// Loading of the center module from the library's folder, and its release.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "quenvar/center.h"

namespace qv {

// One call of a center entry point or interface operation. A C++ exception that leaves the center
// is that call failing: it answers `failed` and goes no further into the library or the host.
template <typename R, typename F>
R CallCenter(R failed, F&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

// Holds the center module's handle. The module is never unloaded.
class CenterModule {
 public:
  explicit CenterModule(platform::ModuleHandle handle) : handle_(handle) {}
  void* Find(const char* name) const { return platform::FindSymbol(handle_, name); }
  // Calls the module's "ReleaseCenter" when it has one; its result is not used. False only when
  // it threw: the center may then still hold the sink.
  bool ReleaseCenter() const;

 private:
  platform::ModuleHandle handle_;
};

struct LoadedCenter {
  std::unique_ptr<CenterModule> module;  // null when the module did not load
  IMsgCenter* center = nullptr;          // null without module, factory or when it gave none
  std::u16string path;                   // the center file that was (or would have been) loaded
  std::u16string failure;                // why there is no center; empty when there is one
};

// Loads the center module by absolute path from `libraryFolder` and asks its factory for the
// center, passing the folder text. A relative or empty folder loads nothing: the module loader's
// search order must never decide which file runs inside the host.
LoadedCenter LoadCenter(const std::u16string& libraryFolder);

// The center module's file in `libraryFolder` (ending with a separator).
std::u16string CenterModulePath(const std::u16string& libraryFolder);

// LoadCenter's steps up to the factory: the module loaded as LoadCenter loads it and its
// "GetMsgCenter" looked up into `factory` (null when there is none), but not called, so no center
// starts. `failure` says why when there is no factory. For a check of an installation.
LoadedCenter OpenCenterModule(const std::u16string& libraryFolder, GetMsgCenterFn* factory);

}  // namespace qv
