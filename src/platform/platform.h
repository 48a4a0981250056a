// The one interface between the portable core and the operating system. Backends: platform/win32/
// and platform/posix/, a file for each section below (code_page, modules, files, log_file,
// threads; POSIX adds native_path for file names as bytes), and for_tests for what only tests call
// (for_tests.h); narrow.cpp, common_folder.cpp and the log's protocol (log_files.h, over the
// primitives of log_backend.h) build on them for every platform. Nothing else
// in the tree includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// Path separator that joined paths use ("\" on Windows, "/" on POSIX).
extern const char16_t kPathSeparator;
// True for an absolute path: POSIX, one that starts with "/"; Windows, a drive letter with its
// separator ("C:\", "C:/") or a UNC path ("\\server\share").
bool IsAbsolutePath(std::u16string_view path);
// A relative path as manifests write it, folders separated by "\", with this platform's
// separator: POSIX turns each "\" into "/"; Windows takes it as it is.
std::u16string NativeSeparators(std::u16string path);

// ---- Text in the calling thread's ANSI code page -------------------------------------------
// Windows: CP_THREAD_ACP. POSIX: the codeset of the thread's current locale (uselocale), our own
// routine for UTF-8, iconv otherwise. No best fit: a character the code page cannot hold exactly
// (one that would not come back as itself) becomes its default character ('?' on POSIX), never
// a look-alike; invalid input never fails the conversion. A code-page failure of the system itself
// is thrown as qv::Error (0x80070000 + error number).

// Narrow (zero-terminated, may be null) to UTF-16.
std::u16string NarrowToWide(const char* text);
std::u16string NarrowToWide(std::string_view text);
// Bytes that the narrow form of `text` needs, without a terminating zero.
size_t NarrowSize(std::u16string_view text);
// Writes the narrow form of `text` to `out`, which holds at least NarrowSize(text) bytes; returns
// the bytes written (no zero is written).
size_t WideToNarrowInto(std::u16string_view text, char* out, size_t outSize);
std::string WideToNarrow(std::u16string_view text);
// The same for a JSON document, except that a character the code page cannot hold exactly is
// written as the escape \uXXXX (two for a supplementary character; \ufffd for an unpaired
// surrogate): the document stays valid, and a host that decodes it from its code page and parses
// it gets the exact character back. Only for documents whose non-ASCII characters all stand
// inside string values. Text that the code page holds costs one conversion, as above.
size_t JsonNarrowSize(std::u16string_view json);
size_t JsonToNarrowInto(std::u16string_view json, char* out, size_t outSize);
std::string JsonToNarrow(std::u16string_view json);
// JsonToNarrowInto when the result fits in `outSize` bytes, with one conversion straight into
// `out`; SIZE_MAX (and `out` unspecified) when it does not fit.
size_t JsonToNarrowBounded(std::u16string_view json, char* out, size_t outSize);

// How a JSON writer puts text into the thread's code page itself, with no conversion call and the
// same bytes as JsonToNarrow. kUtf8 (POSIX: a UTF-8 codeset; Windows: 65001): encode it. kTable: a
// code page of one and two bytes a character (every Windows ANSI code page; GBK, CP1252, Shift-JIS
// and the C locale's ASCII on POSIX), with `table` giving each UTF-16 unit from 0x80 up: 0 when the
// code page does not hold it exactly (write \uXXXX), below 0x100 its one byte, otherwise lead byte
// * 256 + trail byte; ASCII is itself and surrogates are never looked up. kConvert: a code page the
// table cannot describe (POSIX codesets with longer forms, GB18030 or EUC-JP; a code page past the
// first kMaxNarrowTables that have tables in one process): write UTF-16 and narrow it with
// JsonToNarrow*. A table (128 KiB) is built on the first use of its code page in the process (one
// conversion of every unit) and kept for the life of the process.
struct JsonNarrowing {
  enum class Kind : uint8_t { kUtf8, kTable, kConvert };
  Kind kind = Kind::kConvert;
  const uint16_t* table = nullptr;
};
inline constexpr size_t kMaxNarrowTables = 4;
JsonNarrowing ThreadJsonNarrowing();

// The code page these conversions use on the calling thread, for a report: Windows, its number
// and the system's name for it ("936 (ANSI/OEM - Simplified Chinese GBK)"); POSIX, the codeset of
// the thread's locale ("UTF-8").
std::u16string ThreadCodePageName();

// ---- Modules -------------------------------------------------------------------------------
using ModuleHandle = void*;
// Loads a module by path (LoadLibraryExW with flags 8 / dlopen). Never unloaded. Null on failure;
// then `reason`, when given, receives the system's own text for it (FormatMessageW of the error,
// with its number / dlerror()).
ModuleHandle LoadModule(const std::u16string& path, std::u16string* reason = nullptr);
// Symbol lookup; null when absent.
void* FindSymbol(ModuleHandle module, const char* name);
// Folder, with trailing separator, of the module this code is linked into, as an absolute path.
// POSIX resolves it once, while the module is being loaded (before the host can change folder),
// and keeps its bytes exactly (see "Paths" below). Empty when it could not be resolved.
std::u16string OwnModuleFolder();
// Folder, with trailing separator, of the running executable.
std::u16string ExecutableFolder();
// File name of the library module on this platform ("Quenvar.dll" / "libQuenvar.so") and of the
// center module ("Halvorne.dll" / "libHalvorne.so").
std::u16string_view LibraryFileName();
std::u16string_view CenterFileName();

// ---- Files ---------------------------------------------------------------------------------
// Paths: on POSIX a file name is bytes. A byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 + byte, which turns back into that byte, so every name round-trips. A path that
// has no byte form (another lone surrogate, a zero unit) names no file: every operation fails.
//
// Files the library reads or copies are regular files of bounded size. Anything else (a FIFO, a
// device, a folder, a larger file) counts as unreadable and is never waited on.
inline constexpr uint64_t kMaxSettingsFileBytes = 1024u * 1024u;  // INI files
inline constexpr uint64_t kMaxCopiedFileBytes = 64u * 1024u * 1024u;

// A path exists when its attributes can be read (files and folders alike).
bool PathExists(const std::u16string& path);
bool IsDirectory(const std::u16string& path);
// Copies, replacing an existing destination. False on failure; creates no folder. Refused, as
// CopyFileW refuses them: a destination that is the source itself (the same file by any name), a
// read-only destination, a destination that is not a regular file. The source must be a regular
// file of at most kMaxCopiedFileBytes (on POSIX not a symbolic link). The copy is written to a
// temporary file beside the destination (".qvcopy-" and six letters or digits), held by the copy
// while it is written (POSIX: an flock, where the file system has locks; Windows: CopyFileW's
// handle, which shares nothing), and renamed over the destination (Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING) only when complete. A failed copy (a full disk included) leaves the
// destination as it was and removes its temporary file; a destination that is a symbolic link or
// a hard link is replaced, not written through.
bool CopyFileReplace(const std::u16string& from, const std::u16string& to);
// Removes from `folder` (ending with a separator) the temporary files of copies that no copy holds
// any more (a process died while it copied): regular files with the temporary name only; links,
// folders and other names are left alone, no link is followed, and a file that cannot be locked
// (POSIX) or opened without sharing (Windows) stays. A copy in another process whose temporary
// file is removed in the instant when it is not held (POSIX: between its creation and its lock;
// Windows: between the end of CopyFileW and the replace) fails, and leaves its destination as it
// was.
void RemoveStaleCopies(const std::u16string& folder);
bool MakeDirectory(const std::u16string& path);

// The whole file into `bytes`, when it is a regular file of at most `limit` bytes; false (and
// `bytes` empty) otherwise. Never waits on a FIFO or a device.
bool ReadBoundedFile(const std::u16string& path, uint64_t limit, std::string& bytes);

// One INI value, as the area code and the manifest are read (ReadIniString is the name the
// library's contract gives this operation): GetPrivateProfileStringW semantics with an empty
// default and a 256-unit buffer, so at most 255 characters. A file that is not a regular file of
// at most kMaxSettingsFileBytes gives the empty text.
std::u16string ReadIniString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& file);

// The system-wide common folder with trailing separator: ProgramData on Windows; on POSIX
// "/var/lib/quenvar/". Test builds can replace it (common_folder_seam.h).
std::u16string SystemCommonFolder();
// The backend's own answer, which SystemCommonFolder gives unless replaced.
std::u16string DefaultSystemCommonFolder();

// ---- Append-only files ------------------------------------------------------------------

// Appends bytes to a file, creating it; one call writes one whole entry. False on failure.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool Open(const std::u16string& path);
  bool Write(const char* data, size_t size);
  void Close();

 private:
  void* handle_ = nullptr;
};

// The library's log: platform/log_files.h.

// ---- Threads and time ----------------------------------------------------------------------
uint32_t CurrentThreadId();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

// The library's locks, one of each, in the one order in which a thread may nest them: a lock is
// taken only while none after it in this list is held. A fork (POSIX) takes them all in this order
// in its prepare step, so no other thread holds one at the instant of the fork; parent and child
// release them afterwards, and the child then runs the resets below. No host code and no wait for
// another thread of the library's runs under any of them. The one exception is kAdapter: the
// center module's code (its factory, the loader) runs under it, and a center with a fork scheme
// of its own takes its locks before ours, so a prepare step that waited for kAdapter could wait
// for ever. It is not taken by the prepare step; the child makes it anew instead (a creation that
// a parent's thread had under way never published its adapter, so the child builds its own).
enum class LockOrder : uint8_t {
  kAdapter,       // the adapter's creation and the state of a Release (core)
  kSettings,      // the first reading of Quenvar.ini (utility)
  kCommonFolder,  // the test builds' replacement of the common folder (platform)
  kNarrowTables,  // the building of a code page's narrowing table (platform)
  kLog,           // the log's entry writing (utility)
  kCLibrary,      // POSIX: around the C library's calls whose own locks no fork releases
  kCount
};

// An operating-system critical section (CRITICAL_SECTION / pthread mutex). Creating one allocates
// nothing and cannot fail. It is entered only through a CriticalSectionLock, so that no path, an
// exception included, can leave it held. It is never destroyed: every one is a process-wide lock
// of static storage, and a thread still inside the library while the process exits (or a fork's
// prepare step) must never find it gone.
class CriticalSection {
 public:
  explicit CriticalSection(LockOrder order) noexcept;
  ~CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  friend class CriticalSectionLock;
  friend struct ForkLocks;
  void Enter() noexcept;
  void Leave() noexcept;
  void Reset() noexcept;  // POSIX: made anew in a forked child

  alignas(8) unsigned char storage_[64];
};

// Run in a forked child (POSIX) after the locks are released, to forget what belonged to the
// parent's other threads, which the child does not have. Registered while the library is loaded;
// at most kMaxForkResets. Windows has no fork: nothing is registered and nothing runs.
inline constexpr size_t kMaxForkResets = 4;
void OnForkChild(void (*reset)() noexcept) noexcept;

// Holds a critical section for its scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) noexcept : section_(section) {
    section_.Enter();
  }
  ~CriticalSectionLock() { section_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace qv::platform
