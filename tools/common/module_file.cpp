// A module file's header, imports and file version, read without loading it.
#include "module_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/tool_platform.h"
#include "platform/utf8.h"

namespace qv {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uintmax_t kMostModuleBytes = 256u * 1024u * 1024u;

// Little-endian, 0 past the end: a damaged file reads as zeros, never out of bounds.
uint64_t Le(const Bytes& b, uint64_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (at + i < b.size()) v |= static_cast<uint64_t>(b[static_cast<size_t>(at + i)]) << (8 * i);
  }
  return v;
}

std::string Hex4(uint64_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
  return out;
}

// The zero-terminated text at `at` (empty past the end).
std::string TextAt(const Bytes& b, uint64_t at) {
  std::string out;
  for (; at < b.size() && b[static_cast<size_t>(at)] != 0 && out.size() < 4096; ++at) {
    out += static_cast<char>(b[static_cast<size_t>(at)]);
  }
  return out;
}

Bytes ReadHead(const std::u16string& path, size_t most) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  Bytes head;
  if (!in) return head;
  head.resize(most);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

bool IsElf(const Bytes& b) {
  return b.size() >= 5 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
}
bool IsMz(const Bytes& b) { return b.size() >= 2 && b[0] == 'M' && b[1] == 'Z'; }

// The PE header's offset, or 0 when there is none.
uint64_t PeOffset(const Bytes& b) {
  if (!IsMz(b) || b.size() < 0x40) return 0;
  const uint64_t pe = Le(b, 0x3C, 4);
  return pe + 24 <= b.size() && Le(b, pe, 4) == 0x00004550 ? pe : 0;
}

std::string MachineName(uint64_t machine) {
  if (machine == 0x014C) return "32-bit (x86)";
  if (machine == 0x8664) return "64-bit (x64)";
  if (machine == 0xAA64) return "64-bit (ARM64)";
  return "machine type " + Hex4(machine);
}

// PE: the file offset of a relative virtual address, through the section table (0: none).
uint64_t PeFileOffset(const Bytes& b, uint64_t pe, uint64_t rva) {
  const uint64_t sections = pe + 24 + Le(b, pe + 20, 2);
  for (uint64_t i = 0, n = Le(b, pe + 6, 2); i < n; ++i) {
    const uint64_t s = sections + i * 40;
    const uint64_t address = Le(b, s + 12, 4);
    const uint64_t size = std::max(Le(b, s + 8, 4), Le(b, s + 16, 4));
    if (rva >= address && rva < address + size) return rva - address + Le(b, s + 20, 4);
  }
  return 0;
}

bool PeImports(const Bytes& b, ModuleImports& out) {
  const uint64_t pe = PeOffset(b);
  if (pe == 0) return false;
  const uint64_t optional = pe + 24;
  const uint64_t magic = Le(b, optional, 2);
  if (magic != 0x10B && magic != 0x20B) return false;
  const uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
  if (Le(b, optional + (magic == 0x10B ? 92 : 108), 4) < 2) return true;  // no import directory
  const uint64_t rva = Le(b, directories + 8, 4);
  if (rva == 0) return true;
  uint64_t at = PeFileOffset(b, pe, rva);
  if (at == 0) return false;
  for (;; at += 20) {  // one descriptor per DLL, ended by one of zeros
    if (at + 20 > b.size()) return false;
    const uint64_t name = Le(b, at + 12, 4);
    if (name == 0 && Le(b, at + 16, 4) == 0) return true;
    const uint64_t text = PeFileOffset(b, pe, name);
    if (text == 0) return false;
    std::u16string wide;
    utf8::AppendUtf16(TextAt(b, text), wide);
    out.names.push_back(wide);
  }
}

// ELF (little-endian, either word size): DT_NEEDED and the run paths of the dynamic section.
bool ElfImports(const Bytes& b, const std::u16string& folder, ModuleImports& out) {
  if (!IsElf(b) || b[5] != 1) return false;
  const bool wide = b[4] == 2;
  const size_t word = wide ? 8 : 4;
  const uint64_t phoff = Le(b, wide ? 32 : 28, word);
  const uint64_t phentsize = Le(b, wide ? 54 : 42, 2);
  const uint64_t phnum = Le(b, wide ? 56 : 44, 2);
  struct Load {
    uint64_t vaddr, offset, size;
  };
  std::vector<Load> loads;
  uint64_t dynamic = 0, dynamicSize = 0;
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + i * phentsize;
    const uint64_t type = Le(b, ph, 4);
    const uint64_t offset = Le(b, ph + (wide ? 8 : 4), word);
    const uint64_t vaddr = Le(b, ph + (wide ? 16 : 8), word);
    const uint64_t size = Le(b, ph + (wide ? 32 : 16), word);
    if (type == 1) loads.push_back({vaddr, offset, size});
    if (type == 2) {
      dynamic = offset;
      dynamicSize = size;
    }
  }
  if (dynamic == 0) return false;
  std::vector<uint64_t> needed, paths;
  uint64_t strtab = 0;
  for (uint64_t at = dynamic; at + 2 * word <= dynamic + dynamicSize; at += 2 * word) {
    const uint64_t tag = Le(b, at, word);
    const uint64_t value = Le(b, at + word, word);
    if (tag == 0) break;
    if (tag == 1) needed.push_back(value);               // DT_NEEDED
    if (tag == 5) strtab = value;                        // DT_STRTAB
    if (tag == 15 || tag == 29) paths.push_back(value);  // DT_RPATH, DT_RUNPATH
  }
  uint64_t strings = 0;
  for (const Load& l : loads) {
    if (strtab >= l.vaddr && strtab < l.vaddr + l.size) strings = strtab - l.vaddr + l.offset;
  }
  if (strings == 0) return false;
  for (uint64_t n : needed) {
    std::u16string name;
    utf8::AppendUtf16(TextAt(b, strings + n), name);
    out.names.push_back(name);
  }
  for (uint64_t p : paths) {
    const std::string list = TextAt(b, strings + p);
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string one = list.substr(start, end - start);
      start = end + 1;
      if (one.empty()) continue;
      std::u16string entry;
      for (const char* origin : {"$ORIGIN", "${ORIGIN}"}) {
        if (one.rfind(origin, 0) == 0) {
          one = one.substr(std::string(origin).size());
          entry = folder.substr(0, folder.empty() ? 0 : folder.size() - 1);
        }
      }
      utf8::AppendUtf16(one, entry);
      out.searchFolders.push_back(entry + u"/");
    }
  }
  return true;
}

}  // namespace

ModuleHeader ReadModuleHeader(const std::u16string& path) {
  ModuleHeader header;
  const Bytes head = ReadHead(path, 4096);
  if (head.empty()) return header;
  const bool elf = IsElf(head);
  const uint64_t pe = PeOffset(head);
  if (pe != 0) {
    const bool dll = (Le(head, pe + 22, 2) & 0x2000) != 0;
    header.kind =
        "a " + MachineName(Le(head, pe + 4, 2)) + (dll ? " Windows DLL" : " Windows program");
  } else if (elf) {
    header.kind = std::string("a ") + (head[4] == 1 ? "32" : "64") + "-bit ELF " +
                  (Le(head, 16, 2) == 3 ? "shared object" : "file");
  } else {
    header.kind = "not a module";
  }
#if defined(_WIN32)
  const std::string prefix = "this is not a 32-bit Windows DLL: ";
  if (elf) {
    header.problem = prefix + "it is an ELF file (a Linux or Unix module)";
  } else if (!IsMz(head) || head.size() < 0x40) {
    header.problem = prefix + "it has no MZ header";
  } else if (pe == 0) {
    header.problem = prefix + "it has no PE header";
  } else if (const uint64_t machine = Le(head, pe + 4, 2); machine != 0x014C) {
    header.problem = prefix + (machine == 0x8664 || machine == 0xAA64
                                   ? "it is a " + MachineName(machine) + " DLL"
                                   : "its machine type is " + Hex4(machine));
  } else if ((Le(head, pe + 22, 2) & 0x2000) == 0) {
    header.problem = prefix + "it is a program, not a DLL";
  }
#else
  const unsigned wanted = sizeof(void*) == 8 ? 2 : 1;
  if (IsMz(head)) {
    header.problem = "this is a Windows module, not a shared library for this system";
  } else if (!elf) {
    header.problem = "this is not a shared library: it has no ELF header";
  } else if (head[4] != wanted) {
    header.problem = std::string("this is a ") + (head[4] == 1 ? "32" : "64") +
                     "-bit ELF file; this qvhost " + "loads " + (wanted == 1 ? "32" : "64") +
                     "-bit libraries";
  }
#endif
  return header;
}

std::string ModuleHeaderProblem(const std::u16string& path) {
  return ReadModuleHeader(path).problem;
}

ModuleImports ReadModuleImports(const std::u16string& path) {
  ModuleImports imports;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
  if (ec || size > kMostModuleBytes) return imports;
  const Bytes bytes = ReadHead(path, static_cast<size_t>(size));
  const size_t slash = path.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
  imports.read = IsElf(bytes) ? ElfImports(bytes, folder, imports) : PeImports(bytes, imports);
  return imports;
}

std::string ModuleFileVersion(const std::u16string& path, std::string& reason) {
  std::u16string why;
  const std::u16string version = platform::FileVersion(path, &why);
  // Overwritten on every call, so no earlier reason survives.
  reason = utf8::ToUtf8(why);
  return utf8::ToUtf8(version);
}

}  // namespace qv
