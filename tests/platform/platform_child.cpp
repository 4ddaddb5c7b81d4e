// A child program for the platform's process tests: writes its working folder and each argument
// as the C runtime gave them (UTF-8, each ended by a NUL) to the file named by
// VELQO_CHILD_RECORD, sleeps VELQO_CHILD_SLEEP_MS and exits with VELQO_CHILD_EXIT.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8.h"

namespace {

int run(const std::vector<std::wstring>& argv) {
  const char* record = std::getenv("VELQO_CHILD_RECORD");
  if (record != nullptr && *record != '\0') {
    std::ofstream out(std::filesystem::path(launcher::platform::from_utf8(record)), std::ios::binary | std::ios::trunc);
    std::error_code ec;
    out << launcher::platform::to_utf8(std::filesystem::current_path(ec).wstring()) << '\0';
    for (std::size_t i = 1; i < argv.size(); ++i) out << launcher::platform::to_utf8(argv[i]) << '\0';
  }
  if (const char* sleep = std::getenv("VELQO_CHILD_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
  }
  const char* code = std::getenv("VELQO_CHILD_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}

}  // namespace

#ifdef _WIN32
// The wide arguments as the Windows C runtime splits the command line.
int wmain(int argc, wchar_t** argv) { return run(std::vector<std::wstring>(argv, argv + argc)); }
#else
int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(launcher::platform::from_utf8(argv[i]));
  return run(args);
}
#endif
