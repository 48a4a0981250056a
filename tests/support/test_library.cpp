// Library folders: a copy of the built library and a center module in a fresh folder, loaded.
#include "test_library.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/platform.h"
#include "test_callbacks.h"
#include "test_files.h"
#include "test_text.h"

namespace qv::test {
namespace {

// Guards the list behind CreatedFolders(), which does no locking itself: hold this while using the
// reference it returns.
std::mutex gFoldersMu;
std::vector<std::u16string>& CreatedFolders() {
  static std::vector<std::u16string> folders;
  return folders;
}

std::u16string TmpRoot() { return BinFolder() + u"tmp" + platform::kPathSeparator; }

// "Suite.Test" of the running test, reduced to characters that are safe in a file name.
std::u16string TestTag() {
  // Used when a folder is created while no test is running.
  std::string tag = "harness";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    tag = std::string(info->test_suite_name()) + "." + info->name();
  std::u16string out;
  for (char c : tag) {
    // The '/' in the name of a parameterized test becomes '_' here; left alone it would split the
    // folder name into nested folders.
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    out.push_back(safe ? static_cast<char16_t>(c) : u'_');
  }
  // Cutting may make two long names equal; UniqueSuffix keeps their folders apart.
  if (out.size() > 80) out.resize(80);
  return out;
}

// The counter separates the folders of one process, and the random part separates processes that
// share the tmp folder. The longest result is 20 characters, a ten-digit counter and eight hex
// digits with their dashes, so it fits the buffer.
std::u16string UniqueSuffix() {
  static std::mutex mu;
  static std::mt19937_64 rng(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static uint32_t counter = 0;
  std::lock_guard lock(mu);
  const uint64_t r = rng();
  char buf[40];
  std::snprintf(buf, sizeof(buf), "-%u-%08x", ++counter, static_cast<uint32_t>(r));
  return U16(buf);
}

// Looks up one export by name. `out` is written either way and is null when the symbol is absent.
template <typename Fn>
bool Resolve(platform::ModuleHandle module, const char* name, Fn& out) {
  void* symbol = platform::FindSymbol(module, name);
  out = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

}  // namespace

// VariantFileName builds file names from these strings, so changing one also changes which built
// file InstallCenter looks for.
const char* VariantName(CenterVariant variant) {
  switch (variant) {
    case CenterVariant::kNone:
      return "none";
    case CenterVariant::kFull:
      return "full";
    case CenterVariant::kNoFactory:
      return "nofactory";
    case CenterVariant::kNoRelease:
      return "norelease";
    case CenterVariant::kNullFactory:
      return "nullfactory";
  }
  return "?";
}

std::u16string VariantFileName(CenterVariant variant) {
  // The real name with the variant tag before the extension: Halvorne.dll ->
  // Halvorne_scripted_nofactory.dll, libHalvorne.so -> libHalvorne_scripted_nofactory.so.
  std::u16string name(platform::CenterFileName());
  std::u16string tag = u"_scripted";
  if (variant != CenterVariant::kFull && variant != CenterVariant::kNone)
    tag += u"_" + U16(VariantName(variant));
  // Only the last dot counts as the start of the extension; a name without a dot gets the tag at
  // its end.
  const size_t dot = name.rfind(u'.');
  name.insert(dot == std::u16string::npos ? name.size() : dot, tag);
  return name;
}

std::u16string BinFolder() { return platform::ExecutableFolder(); }

std::u16string BuiltLibrary(bool testVariant) {
  std::u16string path = BinFolder();
  if (testVariant) path += std::u16string(u"testlib") + platform::kPathSeparator;
  path += platform::LibraryFileName();
  // libQuenvar.so is a link to the versioned file (.so.1 -> .so.1.0.0), and the library's own
  // copy, which the tests copy with, does not follow links: name the file itself.
  std::error_code error;
  const std::filesystem::path built(path);
  if (std::filesystem::is_symlink(built, error)) {
    const std::filesystem::path file = std::filesystem::canonical(built, error);
    // When the link cannot be resolved, the plain path is returned below, and a failing copy then
    // reports it.
    if (!error) return file.u16string();
  }
  return path;
}

// Prepares the folder in a fixed order: make it, record it for removal, install the center, load
// the library. The center file is therefore in place before any code of the library runs. With
// options.load false the caller can add fixtures first and call Load() itself.
std::unique_ptr<LibraryFolder> LibraryFolder::Create(const Options& options) {
  std::unique_ptr<LibraryFolder> folder(new LibraryFolder());
  folder->testVariant_ = options.testVariant;
  const std::u16string root = TmpRoot();
  MakeFolders(root);
  folder->path_ = root + TestTag() + UniqueSuffix() + options.nameSuffix + platform::kPathSeparator;
  if (!MakeFolders(folder->path_)) {
    ADD_FAILURE() << "cannot create the library folder " << Utf8(folder->path_);
    return nullptr;
  }
  {
    // Recorded before the steps that can still fail, so a half-prepared folder is removed at exit
    // too.
    std::lock_guard lock(gFoldersMu);
    CreatedFolders().push_back(folder->path_);
  }
  if (options.center != CenterVariant::kNone && !folder->InstallCenter(options.center))
    return nullptr;
  if (options.load && !folder->Load()) return nullptr;
  return folder;
}

LibraryFolder::~LibraryFolder() = default;  // nothing is unloaded

std::u16string LibraryFolder::File(std::u16string_view relative) const {
  std::u16string out = path_;
  for (char16_t c : relative) out.push_back(c == u'/' ? platform::kPathSeparator : c);
  return out;
}

// Calling this again after a success does nothing. After a failure it tries again and reuses a
// library file that was already copied.
bool LibraryFolder::Load() {
  if (loaded_) return true;
  const std::u16string name(platform::LibraryFileName());
  const std::u16string target = path_ + name;
  const std::u16string source = BuiltLibrary(testVariant_);
  // A library file already in the folder is loaded as it is, not overwritten.
  if (!platform::PathExists(target) && !platform::CopyFileReplace(source, target)) {
    ADD_FAILURE() << "cannot copy " << Utf8(source) << " into " << Utf8(path_);
    return false;
  }
  platform::ModuleHandle module = platform::LoadModule(target);
  if (module == nullptr) {
    ADD_FAILURE() << "cannot load " << Utf8(target);
    return false;
  }
  // All absent names are gathered first, so one failure message lists them together.
  std::string missing;
  for (const std::string& absent : ResolveQuenvarApi(module, api_)) missing += " " + absent;
  if (!missing.empty()) {
    ADD_FAILURE() << Utf8(target) << " lacks the exports" << missing;
    return false;
  }
  // Set only once every export is resolved: LibraryTest::TearDown relies on it before calling
  // Release through api_.
  loaded_ = true;
  return true;
}

// A folder takes one center for its lifetime. A second install, or kNone, returns false without
// adding a test failure, while a failed copy adds one.
bool LibraryFolder::InstallCenter(CenterVariant variant) {
  if (center_ != CenterVariant::kNone || variant == CenterVariant::kNone) return false;
  const std::u16string from = BinFolder() + VariantFileName(variant);
  if (!platform::CopyFileReplace(from, path_ + std::u16string(platform::CenterFileName()))) {
    ADD_FAILURE() << "cannot copy " << Utf8(from) << " into " << Utf8(path_);
    return false;
  }
  center_ = variant;
  return true;
}

// Loads the center module on the first call and keeps the pointer it gets. A failure is not
// remembered, so a later call tries again, for example after InstallCenter has put a center in.
// The variants lacking GetMsgCenter or ReleaseCenter still have to export ScriptedCenterControl.
scripted::IScriptedControl* LibraryFolder::control() {
  if (control_ != nullptr || center_ == CenterVariant::kNone) return control_;
  const std::u16string file = path_ + std::u16string(platform::CenterFileName());
  platform::ModuleHandle module = platform::LoadModule(file);
  scripted::ScriptedCenterControlFn get = nullptr;
  if (module == nullptr || !Resolve(module, "ScriptedCenterControl", get)) {
    ADD_FAILURE() << "no scripted center control in " << Utf8(file);
    return nullptr;
  }
  control_ = get();
  return control_;
}

std::string LibraryFolder::ReadLog() const {
  return ReadFile(path_ + u"Quenvar.log").value_or(std::string());
}

// Splits at '\n' and drops one '\r' before it. "a\r\n\r\nb\r\n" gives "a", "" and "b": empty lines
// in the middle stay, but the final line end adds none.
std::vector<std::string> LibraryFolder::LogLines() const {
  std::vector<std::string> lines;
  const std::string log = ReadLog();
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> LibraryFolder::LogLinesWith(const std::string& piece) const {
  std::vector<std::string> found;
  for (const std::string& line : LogLines()) {
    if (line.find(piece) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The list is emptied even where a removal failed; such folders are left to RemoveStaleTestFolders
// in a later run.
void CleanUpTestFolders() {
  std::lock_guard lock(gFoldersMu);
  for (const auto& folder : CreatedFolders()) RemovePath(folder);  // fails for loaded DLLs
  CreatedFolders().clear();
}

void RemoveStaleTestFolders() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(TmpRoot());
  // The age limit spares the folders of other test processes that are running now and share the
  // same tmp folder.
  const auto limit = fs::file_time_type::clock::now() - std::chrono::minutes(30);
  // When the tmp folder does not exist yet, the constructor sets ec and the loop body does not
  // run.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && it->last_write_time(ignored) < limit)
      fs::remove_all(it->path(), ignored);
  }
}

void LibraryTest::SetUp() {
  HostCallbacks::Reset();
  lib_ = LibraryFolder::Create(FolderOptions());
  ASSERT_NE(lib_, nullptr);
  // Without a center control_ stays null, so a test whose Variant() is kNone must not call
  // center().
  if (lib_->center() != CenterVariant::kNone) {
    control_ = lib_->control();
    ASSERT_NE(control_, nullptr);
  }
}

// Runs even when an assertion in SetUp failed, hence the null checks. Release comes first, so the
// library lets go while the center is still as the test left it.
void LibraryTest::TearDown() {
  if (lib_ && lib_->loaded()) api().Release();
  if (control_) control_->Reset();
}

}  // namespace qv::test
