/*
 * Decides whether a number of bytes fits in a folder's free space. check_disk_space works out what
 * a download needs and room_to_install is given the figure; both hand it to fits, which compares,
 * logs a shortage and shows a box for the download alone.
 */
#include "install/disk_space.h"

#include "install/file_tree.h"
#include "install/installed_records.h"
#include "log/reporter.h"
#include "platform/disk_space.h"
#include "platform/paths.h"
#include "rpc/application_record.h"
#include "util/text.h"

namespace launcher {

namespace {

constexpr std::uint64_t megabyte = 1048576;

std::uint64_t size_of(std::int64_t server_size) {
  // A negative size cast directly would become an enormous unsigned need, so it counts as 0.
  return server_size > 0 ? static_cast<std::uint64_t>(server_size) : 0;
}

// True when `needed` bytes fit in `folder` (or its free space is unknown); otherwise logs the
// shortage and, with `box`, shows it.
bool fits(reporter& report, const std::string& application, const std::wstring& folder, std::uint64_t needed,
          int version, bool box) {
  std::uint64_t free = 0;
  if (!platform::free_disk_space(folder, free)) {
    report.log(log_level::warning, wformat(tr(L"Could not read the free disk space in '%ls'").c_str(),
                                               escape_controls(folder).c_str()));
    return true;
  }
  if (needed <= free) return true;
  // Rounded so that the numbers never suggest that it would fit.
  const auto needed_mb = static_cast<long long>(needed / megabyte + (needed % megabyte != 0 ? 1 : 0));
  // One byte short of a need of 10485761 bytes, the message says 11 MB needed and 10 MB free.
  const auto free_mb = static_cast<long long>(free / megabyte);
  const std::wstring text =
      wformat(tr(L"Not enough disk space for %hs %d: %lld MB needed in %ls, %lld MB free.").c_str(),
              application.c_str(), version, needed_mb, folder.c_str(), free_mb);
  report.log(log_level::error, escape_controls(text));
  if (box) report.error_box(text);
  return false;
}

}  // namespace

std::uint64_t tree_size(const std::wstring& folder) {
  std::uint64_t total = 0;
  for (const std::wstring& file : collect_files(folder)) {
    std::uint64_t bytes = 0;
    // A file whose size cannot be read adds nothing, so the total can be lower than the real one.
    if (platform::entry_size(file, bytes)) total += bytes;
  }
  return total;
}

bool check_disk_space(reporter& report, const application_record& record, const std::string& application,
                      const std::wstring& application_path, bool patch) {
  if (!patch) return fits(report, application, application_path, 2 * size_of(record.size), record.version, true);
  std::uint64_t needed = size_of(record.patch_size);
  const int base = latest_installed_version(application);
  // With no version recorded (-1) there is no base to copy, and the patch size alone is the need.
  if (base != -1) needed += tree_size(platform::join_path(application_path, std::to_wstring(base)));
  return fits(report, application, application_path, needed,
              record.target_version > 0 ? record.target_version : record.version, true);
}

bool room_to_install(reporter& report, const std::string& application, const std::wstring& folder, std::uint64_t bytes,
                     int version) {
  return fits(report, application, folder, bytes, version, false);
}

}  // namespace launcher
