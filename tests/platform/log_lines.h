// Reading back what the log tests' writers wrote: the log's lines, and the writer and serial that
// each entry of qv_log_writer_host carries (" w=<writer> s=<serial>").
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::test {

// Each line with its '\n'; an unfinished last line as it stands.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

struct WriterEntry {
  int writer = -1;
  int serial = -1;
};

// {-1, -1} for a line that is not a whole writer entry.
inline WriterEntry ParseWriterEntry(const std::string& line) {
  WriterEntry e;
  const size_t at = line.find(" w=");
  if (at == std::string::npos || line.size() < at + 14) return e;
  e.writer = std::atoi(line.c_str() + at + 3);
  e.serial = std::atoi(line.c_str() + at + 8);
  return e;
}

}  // namespace qv::test
