#include "install/file_tree.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "log/reporter.h"
#include "platform/file_attributes.h"
#include "platform/paths.h"
#include "util/text.h"

namespace launcher {

namespace {

using platform::entry_kind;

std::wstring without_trailing_separators(std::wstring_view path) {
  std::wstring out(path);
  while (out.size() > 1 && out.back() == platform::path_separator()) out.pop_back();
  return out;
}

// The path without its last folder ("C:\a\b\" gives "C:\a").
std::wstring parent_folder(std::wstring_view path) { return platform::directory_part(without_trailing_separators(path)); }

// The path made absolute and normalised, for comparing two spellings of one folder.
std::wstring normalised(std::wstring_view path) {
  const wchar_t sep = platform::path_separator();
  std::wstring full(path);
  if (full.empty() || full.front() != sep) {
    std::error_code ec;
    const std::wstring cwd = std::filesystem::current_path(ec).wstring();
    full = platform::join_path(cwd, full);
  }
  std::vector<std::wstring> parts;
  std::wstring current;
  auto flush = [&] {
    if (current == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!current.empty() && current != L".") {
      parts.push_back(current);
    }
    current.clear();
  };
  for (const wchar_t c : full) {
    if (c == sep) {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  std::wstring out;
  for (const auto& part : parts) {
    out.push_back(sep);
    out += part;
  }
  return out.empty() ? std::wstring(1, sep) : out;
}

bool same_directory(std::wstring_view a, std::wstring_view b) { return equals_ignoring_case(normalised(a), normalised(b)); }

struct collected_file {
  std::wstring path;
  entry_kind kind;
};

void collect(const std::wstring& directory, std::vector<collected_file>& files) {
  const auto entries = platform::list_directory(directory);
  if (!entries) return;  // a folder that cannot be opened is left out
  // Files of a folder come before its subfolders, as the toolkit's traversal lists them.
  for (const auto& entry : *entries) {
    if (entry.kind != entry_kind::directory) files.push_back({platform::join_path(directory, entry.name), entry.kind});
  }
  for (const auto& entry : *entries) {
    if (entry.kind == entry_kind::directory) collect(platform::join_path(directory, entry.name), files);
  }
}

std::vector<collected_file> collect_entries(std::wstring_view directory) {
  std::vector<collected_file> files;
  collect(without_trailing_separators(directory), files);
  return files;
}

// A destination folder as the copy has found it: its name on disk and the names in it, by
// their case-folded form, so that each file's copy needs no lookup of its own.
struct destination_folder {
  std::wstring resolved;
  std::map<std::wstring, std::wstring> names;
};

// True when a folder between `base` and `folder` (inclusive) is a symbolic link: writing there
// would land outside the tree.
bool link_on_the_way(const std::wstring& base, const std::wstring& folder) {
  const std::wstring top = without_trailing_separators(base);
  if (folder.size() < top.size() || folder.compare(0, top.size(), top) != 0) return false;
  std::wstring current = top;
  std::wstring rest = folder.substr(top.size());
  std::wstring component;
  rest.push_back(platform::path_separator());
  for (const wchar_t c : rest) {
    if (c != platform::path_separator()) {
      component.push_back(c);
      continue;
    }
    if (component.empty()) continue;
    current = platform::join_path(current, component);
    component.clear();
    const auto kind = platform::entry_kind_of(current);
    if (!kind) return false;  // nothing further down exists yet
    if (*kind == entry_kind::symbolic_link) return true;
    if (*kind != entry_kind::directory) return false;  // making the folder will fail and say so
  }
  return false;
}

// The name and extension of a file as the failed-copy message shows them: "data.pak", "readme."
// for a file without extension, ".hidden." for a name that only starts with a dot.
std::wstring name_dot_extension(const std::wstring& path) {
  const std::wstring full_name = platform::file_name_part(path);
  const auto dot = full_name.find_last_of(L'.');
  if (dot == std::wstring::npos || dot == 0) return full_name + L".";
  return full_name;
}

void remove_directories(reporter& report, const std::wstring& directory) {
  if (const auto entries = platform::list_directory(directory)) {
    bool has_subdirectory = false;
    for (const auto& entry : *entries) has_subdirectory = has_subdirectory || entry.kind == entry_kind::directory;
    if (has_subdirectory) {
      for (const auto& entry : *entries) remove_directories(report, platform::join_path(directory, entry.name));
    }
  }
  if (!platform::remove_directory(directory)) {
    report.error_box(tr(L"could not delete directory") + L"\"" + directory + L"\"");
  }
}

}  // namespace

std::vector<std::wstring> collect_files(std::wstring_view directory) {
  std::vector<std::wstring> files;
  for (auto& entry : collect_entries(directory)) files.push_back(std::move(entry.path));
  return files;
}

bool make_directory_path(const std::wstring& stop_directory, const std::wstring& folder) {
  if (platform::make_directory(folder)) return true;
  const std::wstring parent = parent_folder(folder);
  if (parent.empty() || parent == without_trailing_separators(folder)) return false;
  if (same_directory(parent, stop_directory)) return false;
  if (make_directory_path(stop_directory, parent)) return platform::make_directory(folder);
  return false;
}

bool copy_tree(reporter& report, const std::wstring& source, const std::wstring& destination) {
  const std::vector<collected_file> files = collect_entries(source);
  const std::wstring stop_directory = parent_folder(source);
  // Each file keeps its path below the source; a separator at the end of either folder (or at
  // the end of one only) gives the same target.
  const std::wstring source_top = without_trailing_separators(source);
  const std::wstring destination_top = without_trailing_separators(destination);
  std::map<std::wstring, destination_folder> ready_folders;  // made, free of links, and listed

  for (const auto& [file, kind] : files) {
    const std::wstring target = destination_top + file.substr(std::min(source_top.size(), file.size()));
    const std::wstring folder = platform::directory_part(target);
    auto report_failed_copy = [&] {
      report.log(log_level::error, wformat(tr(L"Failed to copy '%ls' to '%ls'").c_str(), escape_controls(file).c_str(),
                                      escape_controls(target).c_str()));
      report.error_box(tr(L"could not copy file") + L"\"" + name_dot_extension(target) + L"\"");
    };

    auto ready = ready_folders.find(folder);
    if (ready == ready_folders.end()) {
      // A link inside the destination (copied there from a package) is never written through.
      if (link_on_the_way(destination, folder)) {
        report_failed_copy();
        continue;
      }
      if (!platform::directory_exists(folder) && !make_directory_path(stop_directory, folder)) {
        report.log(log_level::error, wformat(tr(L"Failed to create '%ls'").c_str(), escape_controls(folder).c_str()));
        report.error_box(tr(L"could not create directory") + L"\"" + folder + L"\"");
        return false;
      }
      destination_folder listed;
      listed.resolved = platform::resolve_path(folder);
      for (const auto& entry : platform::list_directory(listed.resolved).value_or(std::vector<platform::directory_entry>{})) {
        listed.names.emplace(fold_case(entry.name), entry.name);
      }
      ready = ready_folders.emplace(folder, std::move(listed)).first;
    }

    // The file's name as it exists on disk (names compare without regard to case).
    const std::wstring name = platform::file_name_part(target);
    const std::wstring folded = fold_case(name);
    const auto existing = ready->second.names.find(folded);
    bool copied = false;
    if (existing == ready->second.names.end()) {
      const std::wstring actual = platform::join_path(ready->second.resolved, name);
      copied = kind == entry_kind::symbolic_link ? platform::copy_symbolic_link(file, actual)
                                                 : platform::copy_file_new(file, actual);
      if (copied) ready->second.names.emplace(folded, name);
    } else {
      const std::wstring actual = platform::join_path(ready->second.resolved, existing->second);
      std::optional<std::uint32_t> old_attributes;
      if (const auto attributes = platform::get_file_attributes(actual);
          attributes && (*attributes & platform::file_attribute::read_only) != 0) {
        platform::set_file_attributes(actual, platform::file_attribute::normal);
        old_attributes = attributes;
      }
      copied = kind == entry_kind::symbolic_link ? platform::copy_symbolic_link(file, actual)
                                                 : platform::copy_file(file, actual);
      if (old_attributes) platform::set_file_attributes(actual, *old_attributes);
    }
    if (!copied) report_failed_copy();
  }
  return true;
}

void delete_tree(reporter& report, const std::wstring& directory) {
  const auto kind = platform::entry_kind_of(without_trailing_separators(directory));
  if (kind == entry_kind::symbolic_link) {
    // The link goes, what it points at stays.
    if (!platform::delete_file(without_trailing_separators(directory))) {
      report.error_box(tr(L"could not delete file") + L"\"" + directory + L"\"");
    }
    return;
  }
  if (kind != entry_kind::directory) {
    report.error_box(tr(L"directory \"") + directory + tr(L"\" does not exist"));
    return;
  }
  for (const std::wstring& file : collect_files(directory)) {
    if (!platform::entry_kind_of(file)) continue;
    platform::set_file_attributes(file, platform::file_attribute::normal);
    if (!platform::delete_file(file)) report.error_box(tr(L"could not delete file") + L"\"" + file + L"\"");
  }
  remove_directories(report, directory);
}

void clear_read_only_tree(reporter& report, const std::wstring& directory) {
  if (platform::entry_kind_of(without_trailing_separators(directory)) != entry_kind::directory) {
    report.error_box(tr(L"directory \"") + directory + tr(L"\" does not exist"));
    return;
  }
  for (const std::wstring& file : collect_files(directory)) {
    const auto attributes = platform::get_file_attributes(file);
    if (attributes && (*attributes & platform::file_attribute::read_only) != 0) {
      platform::set_file_attributes(file, platform::file_attribute::normal);
    }
  }
}

}  // namespace launcher
