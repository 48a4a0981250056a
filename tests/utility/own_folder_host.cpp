// A host that loads the library by a name relative to its current folder and changes folder
// afterwards, as some hosts do:
//
//   qv_own_folder_host <folder to load from> <library name> <folder to move to> [parameters]
//
// It builds the adapter with TriggerGetData (which logs; parameters "a=1;" unless given), then
// prints each center module mapped
// into the process, one path a line. Exit code 0 when the library loaded.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/platform.h"
#include "quenvar_api.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: qv_own_folder_host <folder> <library name> <later folder> [params]\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::path(argv[1]), ec);
  if (ec) {
    std::cerr << "cannot enter " << argv[1] << ": " << ec.message() << "\n";
    return 2;
  }
  std::u16string name;
  for (const char* p = argv[2]; *p != '\0'; ++p) name.push_back(static_cast<char16_t>(*p));
  qv::platform::ModuleHandle module = qv::platform::LoadModule(name);
  qv::QuenvarApi api;
  if (module == nullptr || !qv::ResolveQuenvarApi(module, api).empty()) {
    std::cerr << "cannot load " << argv[2] << "\n";
    return 3;
  }
  std::filesystem::current_path(std::filesystem::path(argv[3]), ec);
  if (ec) {
    std::cerr << "cannot enter " << argv[3] << ": " << ec.message() << "\n";
    return 2;
  }
  api.TriggerGetData(argc == 5 ? argv[4] : "a=1;");

  const std::string center(qv::platform::CenterFileName().begin(),
                           qv::platform::CenterFileName().end());
  std::ifstream maps("/proc/self/maps");
  std::string line, last;
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string file = line.substr(path);
    if (file != last && file.size() > center.size() &&
        file.compare(file.size() - center.size() - 1, std::string::npos, "/" + center) == 0) {
      std::cout << file << "\n";
    }
    last = file;
  }
  api.Release();
  return 0;
}
