// A module file's header and file version, read without loading it.
#include "module_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/tool_platform.h"
#include "platform/utf8.h"

namespace qv {

namespace {

// Checks at most the first 4096 bytes of a module against the formats this build can load,
// returning a sentence on the first mismatch and an empty string otherwise. The tests go from
// signature to finer fields, and each relies on the size bounds set by the ones before it. Le
// joins little-endian bytes with no range check of its own, so offsets must be proved first.
uint32_t Le(const std::vector<unsigned char>& b, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Keeps the low 16 bits and pads with zeros: 0x1C4 gives "0x01C4".
std::string Hex4(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
  return out;
}

}  // namespace

std::string ModuleHeaderProblem(const std::u16string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return std::string();
  std::vector<unsigned char> head(4096, 0);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer fails the read, yet gcount still tells how many bytes are real.
  const auto size = static_cast<size_t>(in.gcount());
  const bool elf =
      size >= 5 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  const bool mz = size >= 2 && head[0] == 'M' && head[1] == 'Z';
#if defined(_WIN32)
  const std::string prefix = "this is not a 32-bit Windows DLL: ";
  if (elf) return prefix + "it is an ELF file (a Linux or Unix module)";
  // The four-byte PE offset at 0x3C ends at 0x40, hence the minimum size.
  if (!mz || size < 0x40) return prefix + "it has no MZ header";
  const uint32_t pe = Le(head, 0x3C, 4);
  // The size is at least 0x40 here, so the subtraction cannot wrap. With 4096 bytes read, pe may
  // reach 4072, and the last field, at pe + 22, then ends exactly at 4096.
  if (pe > size - 24 || Le(head, pe, 4) != 0x00004550) return prefix + "it has no PE header";
  const uint32_t machine = Le(head, pe + 4, 2);
  if (machine == 0x8664) return prefix + "it is a 64-bit (x64) DLL";
  if (machine == 0xAA64) return prefix + "it is a 64-bit (ARM64) DLL";
  if (machine != 0x014C) return prefix + "its machine type is " + Hex4(machine);
  if ((Le(head, pe + 22, 2) & 0x2000) == 0) return prefix + "it is a program, not a DLL";
  return std::string();
#else
  if (mz) return "this is a Windows module, not a shared library for this system";
  if (!elf) return "this is not a shared library: it has no ELF header";
  // ELF byte 4 is 1 for 32-bit and 2 for 64-bit.
  const unsigned wanted = sizeof(void*) == 8 ? 2 : 1;
  if (head[4] != wanted) {
    return std::string("this is a ") + (head[4] == 1 ? "32" : "64") +
           "-bit ELF file; this qvhost " + "loads " + (wanted == 1 ? "32" : "64") +
           "-bit libraries";
  }
  (void)Hex4;
  (void)Le;
  return std::string();
#endif
}

std::string ModuleFileVersion(const std::u16string& path, std::string& reason) {
  std::u16string why;
  const std::u16string version = platform::FileVersion(path, &why);
  // Overwritten on every call, so no earlier reason survives.
  reason = utf8::ToUtf8(why);
  return utf8::ToUtf8(version);
}

}  // namespace qv
