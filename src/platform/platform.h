// The one interface between the portable core and the operating system. Backends:
// platform/win32/platform_win32.cpp and platform/posix/platform_posix.cpp. Nothing else in the
// tree includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// Path separator that joined paths use ("\" on Windows, "/" on POSIX).
extern const char16_t kPathSeparator;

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
// True when the thread's code page is UTF-8 (POSIX: a UTF-8 codeset; Windows: 65001): JSON then
// holds every character as it is, an unpaired surrogate aside.
bool ThreadCodePageIsUtf8();
// For tests: puts the calling thread into the "C" locale (ASCII) on POSIX; Windows has no such
// per-thread switch for CP_THREAD_ACP here and answers false.
bool UseCLocaleOnThisThread();
// For tests: puts the calling thread into the named locale (POSIX; false when it is not
// installed, and always on Windows).
bool UseLocaleOnThisThread(const char* name);

// ---- Modules -------------------------------------------------------------------------------
using ModuleHandle = void*;
// Loads a module by path (LoadLibraryExW with flags 8 / dlopen). Never unloaded. Null on failure.
ModuleHandle LoadModule(const std::u16string& path);
// Symbol lookup; null when absent.
void* FindSymbol(ModuleHandle module, const char* name);
// Folder, with trailing separator, of the module that holds `address` (code or data).
std::u16string ModuleFolderOf(const void* address);
// Folder, with trailing separator, of the running executable.
std::u16string ExecutableFolder();
// File name of the library module on this platform ("Quenvar.dll" / "libQuenvar.so") and of the
// center module ("Halvorne.dll" / "libHalvorne.so").
std::u16string_view LibraryFileName();
std::u16string_view CenterFileName();

// ---- Files ---------------------------------------------------------------------------------
// A path exists when its attributes can be read (files and folders alike).
bool PathExists(const std::u16string& path);
bool IsDirectory(const std::u16string& path);
// Copies, replacing an existing destination. False on failure; creates no folder.
bool CopyFileReplace(const std::u16string& from, const std::u16string& to);
bool MakeDirectory(const std::u16string& path);
bool RemoveFile(const std::u16string& path);

// GetPrivateProfileStringW semantics with an empty default and a 256-unit buffer.
std::u16string ReadIniString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& file);

// The system-wide common folder with trailing separator: ProgramData on Windows; on POSIX
// "/var/lib/quenvar/" unless replaced (tests).
std::u16string SystemCommonFolder();
void SetSystemCommonFolderForTesting(const std::u16string& folder);  // empty restores the default
// The backend's own answer, without the test replacement.
std::u16string DefaultSystemCommonFolder();

// Appends bytes to a file, creating it; one call writes one whole entry. False on failure.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool Open(const std::u16string& path);
  bool IsOpen() const { return handle_ != nullptr; }
  bool Write(const char* data, size_t size);
  void Close();

 private:
  void* handle_ = nullptr;
};

// ---- Threads and time ----------------------------------------------------------------------
uint32_t CurrentThreadId();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

// An operating-system critical section (CRITICAL_SECTION / pthread mutex).
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[64];
};

#if !defined(_WIN32)
// ---- Benchmark-only reference (not used by the library) -------------------------------------
// iconv's UTF-8 <-> UTF-16LE, so bench/ can set the code-page conversions against it. One
// descriptor per direction and thread, opened on first use; 0 when iconv fails or `out` is too
// small. POSIX only: the Windows build does not declare these.
namespace reference {
// Units written to `out` (room for `outUnits`).
size_t IconvUtf8ToUtf16(std::string_view in, char16_t* out, size_t outUnits);
// Bytes written to `out` (room for `outBytes`).
size_t IconvUtf16ToUtf8(std::u16string_view in, char* out, size_t outBytes);
}  // namespace reference
#endif

}  // namespace qv::platform
