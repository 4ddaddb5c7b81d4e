#include "install/disk_space.h"

#include "app/application_core.h"
#include "install/file_tree.h"
#include "install/installed_records.h"
#include "platform/disk_space.h"
#include "platform/paths.h"
#include "rpc/launcher_rpc_client.h"
#include "util/text.h"

namespace launcher {

namespace {

constexpr std::uint64_t megabyte = 1048576;

std::uint64_t size_of(std::int32_t server_size) {
  return server_size > 0 ? static_cast<std::uint64_t>(server_size) : 0;
}

// True when `needed` bytes fit in `folder` (or its free space is unknown); otherwise logs the
// shortage and, with `box`, shows it.
bool fits(application_core& app, const std::wstring& folder, std::uint64_t needed, int version, bool box) {
  std::uint64_t free = 0;
  if (!platform::free_disk_space(folder, free)) {
    app.log->write(log_level::warning, wformat(tr(L"Could not read the free disk space in '%ls'").c_str(),
                                               escape_controls(folder).c_str()));
    return true;
  }
  if (needed <= free) return true;
  // Rounded so that the numbers never suggest that it would fit.
  const auto needed_mb = static_cast<long long>((needed + megabyte - 1) / megabyte);
  const auto free_mb = static_cast<long long>(free / megabyte);
  const std::wstring text =
      wformat(tr(L"Not enough disk space for %hs %d: %lld MB needed in %ls, %lld MB free.").c_str(),
              app.application_name.c_str(), version, needed_mb, folder.c_str(), free_mb);
  app.log->write(log_level::error, escape_controls(text));
  if (box) app.error_box(text);
  return false;
}

}  // namespace

std::uint64_t tree_size(const std::wstring& folder) {
  std::uint64_t total = 0;
  for (const std::wstring& file : collect_files(folder)) {
    std::uint64_t bytes = 0;
    if (platform::entry_size(file, bytes)) total += bytes;
  }
  return total;
}

bool check_disk_space(application_core& app, bool patch) {
  if (!app.rpc_client) return true;
  const auto& record = app.rpc_client->record;
  if (!patch) return fits(app, app.application_path, 2 * size_of(record.size), record.version, true);
  std::uint64_t needed = size_of(record.patch_size);
  const int base = latest_installed_version(app.application_name);
  if (base != -1) needed += tree_size(platform::join_path(app.application_path, std::to_wstring(base)));
  return fits(app, app.application_path, needed, record.target_version > 0 ? record.target_version : record.version,
              true);
}

bool room_to_install(application_core& app, const std::wstring& folder, std::uint64_t bytes, int version) {
  return fits(app, folder, bytes, version, false);
}

}  // namespace launcher
