// Small file helpers for the package, patch and file-tree tests: write files, read a whole tree
// back as a map, look at permission bits.
#pragma once

#ifndef _WIN32
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sandbox.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace launcher::testing {

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every entry under `root` by relative path ("/" between names): a file's bytes, "<dir>" for a folder and
// "-> text" for a symbolic link (never followed).
inline std::map<std::string, std::string> read_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), root).generic_string();
    if (it->is_symlink()) {
      tree[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      tree[rel] = read_file(it->path());
    }
  }
  return tree;
}

// True when the file may not be written: no write bit here, the read-only attribute on Windows.
inline bool is_read_only(const std::filesystem::path& path) {
  return (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write) ==
         std::filesystem::perms::none;
}

// Makes a symbolic link to a file or a folder; false where the system makes none (Wine does not).
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  if (std::filesystem::is_directory(link.parent_path() / target)) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  return !ec && std::filesystem::is_symlink(link);
}

// Permission bits and processes by POSIX calls (the Windows tests have their own means).
#ifndef _WIN32
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs a program with arguments in a folder and returns its exit status (-1 when it did not run).
inline int run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif  // _WIN32

}  // namespace launcher::testing
