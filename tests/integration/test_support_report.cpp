// velqo-support-report run as a player would: one archive of the machine in the sandbox, with
// the end of the log and no session id or secret left in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry_store.h"
#include "sandbox.h"
#include "swarm_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::registry_root;

// Plants registry keys, one game version and a log in a sandbox home, runs the report tool there
// as a child process, unpacks its archive with tar and searches the text files for what was
// planted. set_value creates a key before writing its value; a failed assertion inside it ends
// only the helper, and the test carries on with the failure recorded. The log check works in both
// directions: secrets must be gone, and the text around them must survive. A second test covers
// the exit codes for failed runs.
void set_value(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  ASSERT_EQ(platform::reg_create_key(registry_root::classes_root, key), 0);
  ASSERT_EQ(platform::reg_set_string(registry_root::classes_root, key, name, value), 0);
}

// Counts newline characters, so an unterminated last line is left out and a \r\n ending counts
// once.
std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

TEST(support_report, one_archive_with_the_machine_and_the_masked_end_of_the_log) {
  testing::sandbox_home home;
  const fs::path velqo = home.path() / "Program Files" / "Velqo";
  // No launcher.exe is created at this path, which is why version.txt must list it with
  // "(missing)" after it.
  set_value(L"Velqo\\shell\\open\\command", L"", (velqo / "Launcher" / "launcher.exe").wstring());
  set_value(L"Velqo\\Launcher", L"max_download_rate", L"50");
  set_value(L"Velqo\\Applications\\fenwix\\2009033101", L"", L"downloaded");
  // A key with no value and no folder on disk: its line must read record: "" and folder: missing,
  // while 2009033101 has both.
  ASSERT_EQ(platform::reg_create_key(registry_root::classes_root, L"Velqo\\Applications\\fenwix\\2009030101"), 0);
  // The launcher's own record (what it made in its folder) is no game's version.
  set_value(L"Velqo\\Applications\\Launcher\\144", L"launcher.exe", L"file");
  fs::create_directories(velqo / "fenwix" / "2009033101");
  // The only file in this version's folder, hence the 3000 bytes expected in the report. The
  // temporary stream closes at the end of the statement, before the tool runs.
  std::ofstream(velqo / "fenwix" / "2009033101" / "fenwix.exe") << std::string(3000, 'x');

  // 2,500 lines; the first 500 must stay out, and what looks secret in the rest is masked.
  const fs::path log = home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log";
  fs::create_directories(log.parent_path());
  {
    // The inner block closes the stream, so the whole log is on disk before its size is taken and
    // the tool reads it.
    std::ofstream out(log, std::ios::binary);
    for (int i = 1; i <= 2500; ++i) {
      out << "[2010-06-01T09:30:23] MESS: line " << i << (i <= 500 ? " early" : "");
      switch (i % 11) {
        case 0:
          out << " start url velqo://fenwix/SESSION-A1/127.0.0.1:8443/";
          break;
        case 1:
          out << " GET /json/rgc-01-00/sid/SESSION-B2/VelqoLauncher/ping";
          break;
        case 2:
          // Masking must stop at the ampersand: appname=Fenwix stays readable between two masked
          // values.
          out << " query session_id=SESSION-C3&appname=Fenwix password=hunter2";
          break;
        case 3:
          out << " Authorization: Bearer tok.en-value api_key: 'k e y'";
          break;
        case 4:
          out << " blob 9ff3bcff2243182040e21a35f4d81590ZZYYXX11";
          break;
        // Names and separators percent-encoded, launch URLs of other schemes (the launcher reads
        // any eight characters as its scheme), and a quoted one on the game's command line.
        case 5:
          out << " GET /files/x?a=1&session%5Fid=SESSION-D4&b=2 token%3DSESSION-E5";
          break;
        case 6:
          out << " url=x%26%73ESSION%5FID%3DSESSION-F6";
          break;
        case 7:
          out << " Launching 'launcher.exe abcde://fenwix/SESSION-G7/127.0.0.1:8443/'";
          break;
        case 8:
          // This id contains a space and an escaped quote, so the mask has to run on to the next
          // slash: SESSION-H8 \"x becomes *** and /h/ stays.
          out << " Launching Fenwix 'fenwix.exe /heartbeat:20000 /connect:\"https://fenwix/SESSION-H8 \\\"x/h/\"'";
          break;
        default:
          // Remainders 9 and 10: a long number and a path that are no secrets and must come
          // through unchanged.
          out << " Version 2009033101 in '/tmp/Program Files/Velqo/fenwix'";
          break;
      }
      out << "\r\n";
    }
  }
  const auto log_size = fs::file_size(log);

  const fs::path out = home.path() / "report" / "support.tar.gz";
  // The tool is not expected to make this folder: the next test wants exit code 1 when it is
  // missing.
  fs::create_directories(out.parent_path());
  std::string printed;
  const auto tool = testing::binary_dir() / "tools" / "support-report" / "velqo-support-report";
  ASSERT_EQ(testing::run_program({tool.string(), "--out", out.string()}, &printed, 60000), 0) << printed;
  EXPECT_EQ(printed, out.string() + "\n");
  EXPECT_EQ(fs::file_size(log), log_size) << "the report wrote into the log";
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::others_read, fs::perms::none);

  const fs::path unpacked = home.path() / "unpacked";
  fs::create_directories(unpacked);
  ASSERT_EQ(testing::run_program({"/bin/tar", "-xzf", out.string(), "-C", unpacked.string()}), 0);
  const fs::path report = unpacked / "velqo-support-report";
  const std::string version = testing::read_file(report / "version.txt");
  EXPECT_NE(version.find("Launcher version: 143\n"), std::string::npos) << version;
  EXPECT_NE(version.find("Registered launcher: " + (velqo / "Launcher" / "launcher.exe").string() + " (missing)"),
            std::string::npos)
      << version;
  EXPECT_TRUE(fs::exists(report / "hardware.json"));
  const std::string registry = testing::read_file(report / "registry.txt");
  EXPECT_NE(registry.find("[HKEY_CLASSES_ROOT\\Velqo\\Launcher]\n\"max_download_rate\"=\"50\""), std::string::npos)
      << registry;
  const std::string versions = testing::read_file(report / "installed_versions.txt");
  EXPECT_NE(versions.find("  2009033101  record: downloaded  folder: "), std::string::npos) << versions;
  EXPECT_NE(versions.find("(3000 bytes)"), std::string::npos) << versions;
  EXPECT_NE(versions.find("  2009030101  record: \"\"  folder: missing"), std::string::npos) << versions;
  EXPECT_EQ(versions.find("Application Launcher"), std::string::npos) << versions;
  EXPECT_NE(testing::read_file(report / "disk_space.txt").find(" free\n"), std::string::npos);

  const std::string tail = testing::read_file(report / "launcher.log");
  EXPECT_EQ(count_lines(tail), 2000u);
  EXPECT_EQ(tail.find("early"), std::string::npos);
  EXPECT_NE(tail.find("MESS: line 501 "), std::string::npos);
  EXPECT_NE(tail.find("MESS: line 2500 "), std::string::npos);
  // All eight session ids start with SESSION-, so one search covers them. The last entry is the
  // first 32 characters of the 40-character blob.
  for (const char* secret : {"SESSION-", "hunter2", "tok.en-value", "k e y", "9ff3bcff2243182040e21a35f4d81590"}) {
    EXPECT_EQ(tail.find(secret), std::string::npos) << secret;
  }
  // Guards against masking too much: host, port, neighbouring parameters and closing quotes must
  // still be there.
  for (const char* kept : {"velqo://fenwix/***/127.0.0.1:8443/", "/sid/***/VelqoLauncher/ping",
                           "session_id=***&appname=Fenwix password=***", "Authorization: ***",
                           "session%5Fid=***&b=2 token%3D***", "abcde://fenwix/***/127.0.0.1:8443/",
                           "/connect:\"https://fenwix/***/h/\"",
                           "Version 2009033101 in '/tmp/Program Files/Velqo/fenwix'"}) {
    EXPECT_NE(tail.find(kept), std::string::npos) << kept;
  }
}

TEST(support_report, wrong_usage_and_an_unwritable_place) {
  testing::sandbox_home home;
  const auto tool = (testing::binary_dir() / "tools" / "support-report" / "velqo-support-report").string();
  std::string printed;
  EXPECT_EQ(testing::run_program({tool, "--bogus"}, &printed, 60000), 2);
  EXPECT_EQ(testing::run_program({tool, "--out", (home.path() / "missing" / "r.tar.gz").string()}, &printed, 60000), 1);
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(printed.rfind("velqo-support-report: cannot write ", 0), 0u) << printed;
}

}  // namespace
}  // namespace launcher
