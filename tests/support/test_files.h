// File helpers for fixtures (INI files, manifests, configuration sources) and for reading results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::test {

// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::u16string& path);
// Writes bytes, replacing the file and creating missing parent folders.
bool WriteFile(const std::u16string& path, std::string_view bytes);
// Writes UTF-16LE text with a byte order mark (the form Windows INI reading takes Unicode from).
bool WriteUtf16File(const std::u16string& path, std::u16string_view text);
bool FileExists(const std::u16string& path);
bool RemovePath(const std::u16string& path);  // a file or a whole folder
bool MakeFolders(const std::u16string& path);

}  // namespace qv::test
