#include "install/patch.h"

#include "install/disk_space.h"
#include "install/file_tree.h"
#include "log/reporter.h"
#include "platform/paths.h"
#include "util/launch_url.h"
#include "util/text.h"

namespace launcher {

namespace {

std::wstring folder_under(const std::wstring& root, const std::wstring& name) {
  return platform::join_path(root, name) + platform::path_separator();
}

}  // namespace

bool apply_patch(reporter& report, const std::string& application_name, const std::string& package_name,
                 patch_request& request, const package_manifest& manifest, const std::wstring& application_root,
                 const process_runner& run_program) {
  report.set_status(wformat(tr(L"patching %hs").c_str(), application_name.c_str()));
  report.log(log_level::message,
           wformat(tr(L"Patching '%hs' from '%ls' to '%ls' ").c_str(), escape_controls(application_name).c_str(),
                   escape_controls(manifest.base_version_text).c_str(),
                   escape_controls(manifest.target_version_text).c_str()));
  request.is_patch = false;
  const busy_scope busy(report);

  // The patch name comes from the server's torrent address and the version texts from the
  // downloaded manifest; each names a folder under the root, and the patch folder is deleted
  // afterwards. Anything but a plain name could reach outside the root.
  const std::wstring* const names[] = {&request.patch_name, &manifest.base_version_text, &manifest.target_version_text};
  for (const std::wstring* name : names) {
    if (!is_plain_name(*name)) {
      report.log(log_level::error,
                 wformat(tr(L"Invalid folder name '%ls' in patch").c_str(), escape_controls(*name).c_str()));
      return false;
    }
  }
  // Three different folders, or the result would be built in the base version or be deleted
  // together with the patch folder.
  if (equals_ignoring_case(request.patch_name, manifest.base_version_text) ||
      equals_ignoring_case(request.patch_name, manifest.target_version_text) ||
      equals_ignoring_case(manifest.base_version_text, manifest.target_version_text)) {
    report.log(log_level::error,
             wformat(tr(L"Patch '%ls' does not name three different folders").c_str(),
                     escape_controls(request.patch_name).c_str()));
    return false;
  }

  request.base_dir = folder_under(application_root, manifest.base_version_text);
  request.target_dir = folder_under(application_root, manifest.target_version_text);
  request.patch_dir = folder_under(application_root, request.patch_name);
  // A disk too full for the new version fails here, before anything is written.
  const std::uint64_t needed = tree_size(request.base_dir) + tree_size(request.patch_dir);
  if (!room_to_install(report, package_name, application_root, needed, manifest.target_version)) return false;

  report.log(log_level::message,
           wformat(tr(L"Copy '%ls' to '%ls' ").c_str(), escape_controls(request.base_dir).c_str(),
                   escape_controls(request.target_dir).c_str()));
  if (!copy_tree(report, request.base_dir, request.target_dir)) return false;

  report.log(log_level::message,
           wformat(tr(L"Copy '%ls' to '%ls' ").c_str(), escape_controls(request.patch_dir).c_str(),
                   escape_controls(request.target_dir).c_str()));
  if (!copy_tree(report, request.patch_dir, request.target_dir)) return false;

  if (manifest.compressed) {
    // The archive arrived with the patch's files and unpacks into the target folder.
    const std::wstring program = request.target_dir + request.patch_name + L".exe";
    report.log(log_level::message, wformat(tr(L"Decompressing '%ls'").c_str(), escape_controls(program).c_str()));
    if (!run_program || !run_program(program, std::wstring(), request.target_dir)) {
      report.error_box(tr(L"couldn't unpack archive") + L" \"" + program + L"\"");
      return false;
    }
  }

  report.log(log_level::message, wformat(tr(L"Removing '%ls'").c_str(), escape_controls(request.patch_dir).c_str()));
  delete_tree(report, request.patch_dir);
  platform::remove_file(request.target_dir + L"manifest");  // the patch's own manifest; a failure does no harm

  report.set_status(std::wstring());
  return true;
}

}  // namespace launcher
