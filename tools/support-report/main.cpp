// velqo-support-report: one archive (tar.gz) for support staff with what a launcher problem is
// usually about: the launcher's version, the hardware report, the settings and installed
// versions from the registry, the free disk space and the end of the log. Session ids and
// anything that looks like a secret are masked. No network, no window.
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <json/writer.h>

#include "app/application_core.h"
#include "app/seams.h"
#include "hardware/hardware_report.h"
#include "hardware/hardware_survey.h"
#include "install/disk_space.h"
#include "install/installed_records.h"
#include "platform/disk_space.h"
#include "platform/folders.h"
#include "platform/hardware.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "util/text.h"
#include "version/launcher_version.h"

namespace {

namespace fs = std::filesystem;
using launcher::narrow;
using launcher::widen;
using launcher::platform::registry_root;

constexpr std::size_t log_lines_kept = 2000;
// Counted back from the end of the log, so the newest entries are the ones kept. It bounds memory,
// since read_text_file loads its whole range at once.
constexpr std::uintmax_t log_bytes_read_at_most = 32u * 1024 * 1024;
// Levels below the key that dump_key starts with; this bounds the recursion on a very deep tree.
constexpr int deepest_key = 32;
constexpr const char* folder_in_archive = "velqo-support-report/";

constexpr const char* usage_text =
    "Usage: velqo-support-report [--out FILE]\n"
    "\n"
    "Writes one archive (tar.gz) for support: the launcher's version, the hardware report, the\n"
    "settings and installed versions, the free disk space and the last 2,000 lines of the log,\n"
    "with session ids and secrets masked, and prints its path. Without --out the archive is\n"
    "velqo-support-report-<date>-<time>.tar.gz in the current folder. The machine is VELQO_HOME\n"
    "(default $XDG_DATA_HOME/velqo, that is ~/.local/share/velqo).\n"
    "Exit status: 0 written, 1 failed, 2 wrong usage.\n";

// --- masking ---

struct mask_rule {
  std::regex pattern;
  std::string replacement;
};

// A pattern of names in which each letter, "_" and "-" may also stand percent-encoded, as in an
// encoded query ("session%5Fid", "%73ession"); "(?:" groups are kept as they are.
std::string plain_or_encoded(std::string_view names) {
  // Rewrites the pattern character by character, so the result is again a piece of a regular
  // expression. For s it appends (?:s|%73|%53), for _ it appends (?:_|%5F); operators such as |
  // and ? pass through. The group around each character lets a following ? apply to all its forms,
  // as for the underscore in session_?id.
  static const char hex[] = "0123456789ABCDEF";
  // The high four bits pick the first digit and the low four the second, so '_' (0x5F) becomes
  // %5F. The digits are upper case; matching %5f as well depends on the caller compiling with
  // icase.
  const auto encoded = [](char c) { return std::string("%") + hex[(c >> 4) & 0xF] + hex[c & 0xF]; };
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char c = names[i];
    if (names.substr(i, 3) == "(?:") {
      out += "(?:";
      i += 2;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      // Both cases are spelled out because icase cannot tell that %73 and %53 stand for the same
      // letter.
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += std::string("(?:") + c + "|" + encoded(lower) + "|" + encoded(upper) + ")";
    } else if (c == '_' || c == '-') {
      out += std::string("(?:") + c + "|" + encoded(c) + ")";
    } else {
      out += c;
    }
  }
  return out;
}

const std::vector<mask_rule>& mask_rules() {
  // A local static, so the patterns are compiled on the first call and reused afterwards. Their
  // order counts, because mask feeds each rule the output of the one before.
  static const std::vector<mask_rule> rules = [] {
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    std::vector<mask_rule> r;
    // The session field of a launch URL: <scheme>://<application>/<session>/<server>/. The
    // launcher reads any scheme there; the web's own schemes are left to the rules below.
    r.push_back({std::regex(R"(\b(?!(?:https?|ftp|file)://)([a-z][a-z0-9+.-]*://[^/\s]*/)[^/\r\n]+)", icase), "$1***"});
    // The launch URL on the game's command line, whatever its first eight characters, quoted or not.
    r.push_back({std::regex(R"((/connect:"?.{8}[^/\r\n]*/)[^/\r\n]+)", icase), "$1***"});
    // The session segment of the server's JSON paths.
    r.push_back({std::regex(R"((/sid/)[^/\s?]+)", icase), "$1***"});
    // An authorization header: everything after the name, up to the end of the line.
    r.push_back({std::regex(R"(\b((?:proxy-)?authorization)(\s*[=:]\s*)[^\r\n]*)", icase), "$1$2***"});
    // name=value and name: value pairs whose name says secret, also percent-encoded.
    const std::string names = plain_or_encoded(
        "session_?id|session|sid|password|passwd|pwd|pass|secret|client_secret|"
        "(?:access_|refresh_|auth_)?token|api_?key|private_?key|cookie|set-cookie");
    // A name counts only at the start or after a character that cannot belong to a longer name, so
    // compass=1 is left alone although it ends in pass. The encoded forms of &, ?, ;, comma and
    // space are listed because their last hex digit would otherwise look like part of a name.
    const std::string before = R"x((^|[^a-z0-9_%]|%26|%3F|%3B|%2C|%20))x";
    const std::string separator = R"x((\s*(?:[=:]|%3D|%3A)\s*))x";
    // A quoted value runs to its closing quote, spaces included; an unquoted one ends at white
    // space, &, ;, a comma or a quote. So password=abc&lang=en becomes password=***&lang=en.
    const std::string value = R"x((?:"[^"]*"|'[^']*'|[^\s&;,'"]+))x";
    // The names hold only non-capturing groups, so $1 to $3 stay the text before, the name and the
    // separator. A capturing group added to the list would shift them.
    r.push_back({std::regex(before + "((?:" + names + "))" + separator + value, icase), "$1$2$3***"});
    // For credentials that appear without their header name; with it, the authorization rule has
    // already replaced the rest of the line.
    r.push_back({std::regex(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)", icase), "$1 ***"});
    // Long opaque tokens of letters and digits: keys, hashes of passwords, cookies.
    r.push_back({std::regex(R"(\b(?=[A-Za-z0-9_+=-]*[0-9])(?=[A-Za-z0-9_+=-]*[A-Za-z])[A-Za-z0-9_+=-]{32,})"), "***"});
    return r;
  }();
  return rules;
}

std::string mask(std::string text) {
  for (const auto& rule : mask_rules()) text = std::regex_replace(text, rule.pattern, rule.replacement);
  return text;
}

// --- the parts of the report ---

std::string read_text_file(const fs::path& path, std::uintmax_t at_most_from_end) {
  // Returns the last at_most_from_end bytes, or the whole file when it is shorter. A file that
  // cannot be opened gives an empty string, which the caller cannot tell from an empty file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uintmax_t>(in.tellg());
  // With a limit of 100, a file of 250 bytes is read from offset 150 and one of 80 from 0. The
  // comparison comes first because the unsigned subtraction would wrap.
  const std::uintmax_t start = size > at_most_from_end ? size - at_most_from_end : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string data(static_cast<std::size_t>(size - start), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // The file may shrink between measuring and reading; without this the string would end in NUL
  // bytes.
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

// The last lines of the log, each masked.
std::string log_tail(const fs::path& log) {
  if (!fs::exists(log)) return "(no log at " + log.string() + ")\n";
  const std::string data = read_text_file(log, log_bytes_read_at_most);
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < data.size()) {
    const auto end = data.find('\n', begin);
    // Each piece keeps its newline, so the lines can be joined again without separators. A last
    // line without one is kept as it is.
    lines.push_back(data.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  // With 2,500 lines this is 500, so indexes 500 to 2,499 are written. Masking comes after this
  // cut, which spares the regexes the dropped lines.
  const std::size_t first = lines.size() > log_lines_kept ? lines.size() - log_lines_kept : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) out += mask(lines[i]);
  return out;
}

std::string root_name(registry_root root) {
  return root == registry_root::classes_root ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
}

// A key with its values and, below it, every subkey: as the registry tool exports them.
void dump_key(registry_root root, const std::wstring& key, int depth, std::string& out) {
  // A key that cannot be opened adds nothing, not even its header line; main relies on that to
  // notice that neither root has launcher keys.
  if (launcher::platform::reg_open_key(root, key) != launcher::platform::registry_error::success) return;
  out += "[" + root_name(root) + "\\" + mask(narrow(key)) + "]\n";
  std::wstring name;
  std::wstring value;
  for (std::uint32_t i = 0;
       launcher::platform::reg_enum_value(root, key, i, name, value) == launcher::platform::registry_error::success;
       ++i) {
    out += "\"" + (name.empty() ? std::string("@") : mask(narrow(name))) + "\"=\"" + mask(narrow(value)) + "\"\n";
  }
  out += "\n";
  // Placed after the values, so a key at the deepest level still shows its own values and only its
  // subkeys are left out.
  if (depth >= deepest_key) return;
  for (std::uint32_t i = 0;
       launcher::platform::reg_enum_key(root, key, i, name, 512) == launcher::platform::registry_error::success; ++i) {
    dump_key(root, key + L"\\" + name, depth + 1, out);
  }
}

std::vector<std::wstring> subkeys(const std::wstring& key) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (std::uint32_t i = 0; launcher::platform::reg_enum_key(registry_root::classes_root, key, i, name, 512) ==
                            launcher::platform::registry_error::success;
       ++i) {
    names.push_back(name);
  }
  return names;
}

std::string megabytes(std::uint64_t bytes) {
  // One MB is 1,048,576 bytes here, so 1,572,864 bytes print as 1.5 MB (1572864 bytes).
  return launcher::nformat("%.1f MB (%llu bytes)", static_cast<double>(bytes) / 1048576.0,
                           static_cast<unsigned long long>(bytes));
}

// The launcher's registered path, empty when the protocol is not registered.
std::wstring registered_launcher() {
  std::wstring command;
  (void)launcher::platform::reg_query_string(registry_root::classes_root, L"Velqo\\shell\\open\\command", L"", command,
                                             512);
  return command;
}

// Where the launcher keeps the applications: the folder above the launcher's own.
std::wstring velqo_folder() {
  // The first directory_part drops the file name, the second the launcher's own folder. Without a
  // registered launcher, Velqo below the program files folder is used instead.
  const std::wstring launcher = registered_launcher();
  if (!launcher.empty()) return launcher::platform::directory_part(launcher::platform::directory_part(launcher));
  return launcher::platform::join_path(launcher::platform::program_files_folder(), L"Velqo");
}

std::string installed_versions() {
  // Goes through the registry two levels deep, application then version, and sets each version's
  // record beside the state of its folder. The two are reported separately, so a version marked
  // downloaded whose folder is gone can be spotted.
  std::string out;
  const std::wstring applications = L"Velqo\\Applications";
  for (const std::wstring& application : subkeys(applications)) {
    // The launcher's own record lists what it made in its folder, not a version of a game.
    if (launcher::equals_ignoring_case(application, launcher::widen(launcher::launcher_package_name))) continue;
    const std::wstring key = applications + L"\\" + application;
    out += "Application " + narrow(application) + "\n";
    for (const std::wstring& version : subkeys(key)) {
      std::wstring state;
      const bool complete =
          launcher::platform::reg_query_string(registry_root::classes_root, key + L"\\" + version, L"", state, 512) ==
              launcher::platform::registry_error::success &&
          state == L"downloaded";
      // The folder is built from the key names and not read from the record, so it is right only
      // while folders and keys are named alike.
      const std::wstring folder = launcher::platform::resolve_path(
          launcher::platform::join_path(launcher::platform::join_path(velqo_folder(), application), version));
      out +=
          "  " + mask(narrow(version)) + "  record: " + (complete ? "downloaded" : "\"" + mask(narrow(state)) + "\"");
      if (launcher::platform::directory_exists(folder)) {
        out += "  folder: " + narrow(folder) + ", " + megabytes(launcher::tree_size(folder)) + "\n";
      } else {
        out += "  folder: missing (" + narrow(folder) + ")\n";
      }
    }
  }
  return out.empty() ? "(no installed versions recorded)\n" : out;
}

std::string free_space(const std::wstring& home) {
  std::string out;
  const std::wstring folders[] = {home, velqo_folder()};
  for (const std::wstring& folder : folders) {
    std::uint64_t bytes = 0;
    if (!launcher::platform::directory_exists(folder)) {
      out += narrow(folder) + ": missing\n";
    } else if (launcher::platform::free_disk_space(folder, bytes)) {
      out += narrow(folder) + ": " + megabytes(bytes) + " free\n";
    } else {
      out += narrow(folder) + ": free space unknown\n";
    }
  }
  return out;
}

std::string now_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // strftime leaves the buffer undefined when the result does not fit, so a format may yield at
  // most 63 characters; the longest one used here gives 24.
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

std::string version_text(const std::wstring& home) {
  std::string out;
  out += std::string("Launcher version: ") + launcher::launcher_version_text() + "\n";
  out += "Build time: " VELQO_BUILD_TIME "\n";
  out += "Report made: " + now_text("%Y-%m-%dT%H:%M:%S%z") + "\n";
  out += "VELQO_HOME: " + narrow(home) + "\n";
  const std::wstring launcher = registered_launcher();
  out += "Registered launcher: " +
         (launcher.empty() ? std::string("(the velqo protocol is not registered)")
                           : narrow(launcher) + (launcher::platform::file_exists(launcher) ? "" : " (missing)")) +
         "\n";
  utsname system{};
  if (::uname(&system) == 0) {
    out += std::string("System: ") + system.sysname + " " + system.release + " " + system.version + " " +
           system.machine + "\n";
  }
  return out;
}

// The hardware report and the summary that "&Show Hardware" shows, as the launcher builds them
// (the probes read the machine and write nothing).
std::string hardware_report() {
  const launcher::platform::hardware& source = launcher::platform::system_hardware();
  const Json::Value report = launcher::build_hardware_report(source);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return mask(Json::writeString(writer, report)) + "\n";
}

std::string hardware_summary() {
  return mask(narrow(launcher::hardware_survey(launcher::platform::system_hardware()).summary())) + "\n";
}

// --- the archive: ustar entries, gzip-compressed ---

class tar_gz {
 public:
  // On success the gzFile owns fd, and gzclose closes it as well. On failure file_ is null and fd
  // still belongs to the caller.
  explicit tar_gz(int fd) : file_(gzdopen(fd, "wb9")) {}
  ~tar_gz() {
    // Covers an archive that finish has not closed; finish sets file_ to null so that it is not
    // closed twice.
    if (file_ != nullptr) gzclose(file_);
  }
  tar_gz(const tar_gz&) = delete;
  tar_gz& operator=(const tar_gz&) = delete;

  [[nodiscard]] bool ok() const { return file_ != nullptr && ok_; }

  // Writes one entry: a 512-byte header, the content and zero padding. Numbers stand in the header
  // as octal text at fixed offsets, and a name is cut after 99 characters. Errors are not returned
  // but remembered in ok_, where finish picks them up.
  void add(const std::string& name, const std::string& content) {
    char header[512] = {};
    std::snprintf(header, 100, "%s", name.c_str());
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(content.size()));
    std::snprintf(header + 136, 12, "%011llo", static_cast<unsigned long long>(std::time(nullptr)));
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum covers the whole header with its own field counted as eight spaces. So the
    // blanks go in after all the other fields are set and before the sum is taken.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    // Added as unsigned bytes, because char may be signed and a non-ASCII name would then give a
    // different sum.
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header + 148, 8, "%06o", sum);
    write(header, sizeof header);
    write(content.data(), content.size());
    static const char zeros[512] = {};
    // Entries must fill whole 512-byte blocks: 700 bytes leave 188 in the second block and need
    // 324 zeros. The outer % 512 turns 512 into 0 when the content is empty or ends on a block
    // border.
    write(zeros, (512 - content.size() % 512) % 512);
  }

  [[nodiscard]] bool finish() {
    // Two zero blocks mark the end of a tar archive.
    static const char zeros[1024] = {};
    write(zeros, sizeof zeros);
    // gzclose writes out what is still buffered, so an error such as a full disk may show up only
    // here.
    const int rc = gzclose(file_);
    file_ = nullptr;
    return ok_ && rc == Z_OK;
  }

 private:
  void write(const char* data, std::size_t size) {
    // After a first failure all later writes are skipped, so ok_ stays false. A size of zero is
    // normal: empty content, or no padding needed.
    if (size == 0 || !ok()) return;
    ok_ = gzwrite(file_, data, static_cast<unsigned>(size)) == static_cast<int>(size);
  }

  gzFile file_;
  bool ok_ = true;
};

int fail(const std::string& why) {
  std::fprintf(stderr, "velqo-support-report: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // As the last argument, --out has no file name and falls through to the usage error. When it
    // is repeated, the last name wins.
    if (argument == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velqo-support-report: unexpected '%s'\n%s", argument.c_str(), usage_text);
      return 2;
    }
  }
  if (out.empty()) out = "velqo-support-report-" + now_text("%Y%m%d-%H%M%S") + ".tar.gz";
  std::error_code ec;
  const fs::path path = fs::absolute(out, ec);
  if (ec) return fail("cannot use " + out + ": " + ec.message());

  const std::wstring home = launcher::platform::velqo_home();
  std::wstring appdata;
  const fs::path log =
      launcher::platform::common_appdata_folder(appdata)
          ? fs::path(narrow(launcher::platform::join_path(
                launcher::platform::join_path(launcher::platform::join_path(appdata, L"Velqo"), L"Launcher"),
                L"launcher.log")))
          : fs::path();

  // The log first: nothing this report does can add to it.
  const std::string log_text = log.empty() ? std::string("(no log folder)\n") : log_tail(log);
  std::string registry;
  dump_key(registry_root::classes_root, L"Velqo", 0, registry);
  dump_key(registry_root::local_machine, L"SOFTWARE\\Velqo", 0, registry);
  if (registry.empty()) registry = "(no launcher keys in the registry)\n";

  // The archive is written beside its target and renamed at the end, so path never holds a
  // half-written one and an earlier report there survives a failed run. Being in the same folder
  // also keeps the rename within one file system.
  const fs::path partial = path.string() + ".partial";
  // Mode 0600 makes a newly created file readable by its owner alone. O_TRUNC drops what an
  // interrupted run left behind, and O_NOFOLLOW refuses a symbolic link under this name.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + partial.string() + ": " + std::strerror(errno));
  tar_gz archive(fd);
  // gzdopen did not take over fd here, so it has to be closed by hand.
  if (!archive.ok()) {
    ::close(fd);
    return fail("cannot compress into " + partial.string());
  }
  const std::string folder = folder_in_archive;
  // The single add calls need no check: a failed write blocks the later ones and makes finish
  // return false.
  archive.add(folder + "version.txt", version_text(home));
  archive.add(folder + "hardware.json", hardware_report());
  archive.add(folder + "hardware-summary.txt", hardware_summary());
  archive.add(folder + "registry.txt", registry);
  archive.add(folder + "installed_versions.txt", installed_versions());
  archive.add(folder + "disk_space.txt", free_space(home));
  archive.add(folder + "launcher.log", log_text);
  // Has to come before the rename, since it writes the end of the archive and closes the file.
  if (!archive.finish()) {
    fs::remove(partial, ec);
    return fail("cannot write " + partial.string());
  }
  fs::rename(partial, path, ec);
  if (ec) {
    fs::remove(partial, ec);
    return fail("cannot write " + path.string());
  }
  std::printf("%s\n", path.c_str());
  return 0;
}
