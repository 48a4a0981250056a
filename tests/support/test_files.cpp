// File helpers for fixtures and for reading results.
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qv::test {
namespace fs = std::filesystem;

std::optional<std::string> ReadFile(const std::u16string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  // Through the stream buffer in blocks: a character at a time took most of a test's time for a
  // log of megabytes in the debug and sanitizer builds.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

bool WriteFile(const std::u16string& path, std::string_view bytes) {
  const fs::path p(path);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteUtf16File(const std::u16string& path, std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return WriteFile(path, bytes);
}

bool FileExists(const std::u16string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

bool RemovePath(const std::u16string& path) {
  std::error_code ec;
  fs::remove_all(fs::path(path), ec);
  return !ec;
}

bool MakeFolders(const std::u16string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path), ec);
  return !ec && fs::is_directory(fs::path(path), ec);
}

}  // namespace qv::test
