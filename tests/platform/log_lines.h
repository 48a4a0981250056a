// Reading back what the log tests' writers wrote: the log's lines, and the writer and serial that
// each entry of qv_log_writer_host carries (" w=<writer> s=<serial>").
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qv_test.h"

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

// The window a bounded log keeps: every line of the backup and the log is a whole writer entry
// of `lineBytes` from a writer below `writers`, and each writer's entries in them, in file order,
// are its newest ones (each wrote `perWriter`), none twice, none missing.
inline void ExpectNewestEntries(const std::vector<std::string>& backup,
                                const std::vector<std::string>& log, size_t lineBytes,
                                int perWriter, int writers = std::numeric_limits<int>::max()) {
  std::map<int, std::vector<int>> serials;  // per writer, in file order
  for (const auto* file : {&backup, &log}) {
    for (const std::string& line : *file) {
      ASSERT_EQ(line.size(), lineBytes) << line;
      ASSERT_EQ(line.back(), '\n');
      const WriterEntry e = ParseWriterEntry(line);
      ASSERT_TRUE(e.writer >= 0 && e.writer < writers && e.serial >= 0) << line;
      serials[e.writer].push_back(e.serial);
    }
  }
  for (const auto& [writer, found] : serials) {
    for (size_t i = 0; i < found.size(); ++i)
      ASSERT_EQ(found[i], perWriter - static_cast<int>(found.size() - i))
          << "writer " << writer << " entry " << i;
  }
}

// The names in `folder` besides the library's, the settings, the log's three files and the
// writers' ready and go files.
inline std::vector<std::string> OtherNames(const std::u16string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(folder))) {
    const std::string name = item.path().filename().string();
    if (name != "Quenvar.log" && name != "Quenvar.log.1" && name != "Quenvar.log.lock" &&
        name != "Quenvar.ini" && name != "go" && name.rfind("ready.", 0) != 0 &&
        name != Utf8(platform::LibraryFileName()))
      names.push_back(name);
  }
  return names;
}

}  // namespace qv::test
