// Loading the center module from the library's folder and releasing its center.
#include "center/center_module.h"

namespace qv {

bool CenterModule::ReleaseCenter() const {
  auto release = reinterpret_cast<ReleaseCenterFn>(Find("ReleaseCenter"));
  // A module without this entry point has nothing to call, which counts as a success because
  // nothing was thrown.
  if (release == nullptr) return true;
  // The lambda answers true whatever number the entry point returns, so the false given as the
  // failure value can only mean an exception.
  return CallCenter(false, [&] {
    release();
    return true;
  });
}

std::u16string CenterModulePath(const std::u16string& libraryFolder) {
  return libraryFolder + std::u16string(platform::CenterFileName());
}

LoadedCenter OpenCenterModule(const std::u16string& libraryFolder, GetMsgCenterFn* factory) {
  *factory = nullptr;
  LoadedCenter loaded;
  loaded.path = CenterModulePath(libraryFolder);
  // The path is already filled in here, so a caller can name the file even when the folder is
  // refused.
  if (!platform::IsAbsolutePath(libraryFolder)) {
    loaded.failure = u"the library's folder is not an absolute path";
    return loaded;
  }
  platform::ModuleHandle handle = platform::LoadModule(loaded.path, &loaded.failure);
  if (handle == nullptr) {
    if (loaded.failure.empty()) loaded.failure = u"the module did not load";
    return loaded;
  }
  // Whatever the loader wrote is dropped after a successful load, because an empty text means that
  // nothing failed.
  loaded.failure.clear();
  loaded.module = std::make_unique<CenterModule>(handle);
  *factory = reinterpret_cast<GetMsgCenterFn>(loaded.module->Find("GetMsgCenter"));
  if (*factory == nullptr) loaded.failure = u"the module exports no GetMsgCenter";
  return loaded;
}

LoadedCenter LoadCenter(const std::u16string& libraryFolder) {
  GetMsgCenterFn factory = nullptr;
  LoadedCenter loaded = OpenCenterModule(libraryFolder, &factory);
  // Each way to a null factory has already set the failure text.
  if (factory == nullptr) return loaded;
  loaded.center = CallCenter<IMsgCenter*>(nullptr, [&] { return factory(libraryFolder.c_str()); });
  if (loaded.center == nullptr) loaded.failure = u"its GetMsgCenter returned no center";
  return loaded;
}

}  // namespace qv
