// Registry operations over the SQLite store: results, the error text they print, the read
// limits, enumeration order and the settings helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "registry/registry.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

using platform::registry_error::success;
using testing::sandbox_test;

// What the error text prints for a code: the system's own message for it.
std::string formatted(long code) {
  // If the formatter fails, this stays empty, and the result is then just the label followed by a
  // newline.
  std::wstring message;
  // Takes the error code the formatter hands back. It is dropped here because only the message
  // text goes into the expected output.
  long ignored = 0;
  (void)platform::format_system_message(code, 101, message, ignored);
  // The label and the extra newline must match what report_system_error prints, since the tests
  // compare whole captured outputs with this string. The message brings its own line end, so a
  // known code yields two line ends in a row.
  return "Formatted message: " + narrow(message) + "\n";
}

// These four texts are built during static initialisation, before main runs, so the formatter is
// called before any fixture exists.
const std::string not_found_text = formatted(2);
const std::string no_more_text = formatted(259);
const std::string more_data_text = formatted(234);
const std::string denied_text = formatted(5);

// Adds a shortcut for seeding values under classes_root on top of the sandbox that the base
// fixture sets up.
class registry_test : public sandbox_test {
 protected:
  static void put(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
    // The key has to exist first: write_string does not create it and fails with the not-found
    // text. Calling this for an existing key is fine, and several tests do so to overwrite a
    // value.
    create_key(registry_root::classes_root, key);
    // A failed ASSERT only returns from this helper. The calling test carries on and then fails at
    // its own checks.
    ASSERT_TRUE(write_string(registry_root::classes_root, key, name, text));
  }
};

// Runs the call with standard output captured and returns what it printed.
template <typename Call>
std::string printed_by(Call&& call) {
  ::testing::internal::CaptureStdout();
  // Google Test prints its failures to standard output too, so an expectation that fails inside
  // the call ends up in the returned text and shows up in the caller's comparison. Captures cannot
  // be nested, so the call must not use printed_by itself.
  call();
  return ::testing::internal::GetCapturedStdout();
}

// Creates the keys out of order, so the sorted result cannot come from the order of creation.
TEST_F(registry_test, enumeration_of_three_subkeys_ends_with_the_no_more_items_text) {
  for (const auto* name : {L"c", L"A", L"b"}) create_key(registry_root::classes_root, registry_path({L"Velqo", L"Applications", name}));
  std::vector<std::wstring> names;
  const std::string out = printed_by([&] {
    std::wstring name;
    for (std::uint32_t i = 0; i < 3; ++i) {
      // Inside the lambda a failed ASSERT leaves only the lambda. The comparison of names after it
      // then shows which entries are absent.
      ASSERT_TRUE(enum_subkey(L"Velqo\\Applications", i, name)) << i;
      names.push_back(name);
    }
    // Index 3 is one past the last of the three keys. This is the only call that should print,
    // which is why the whole output equals one message.
    EXPECT_FALSE(enum_subkey(L"Velqo\\Applications", 3, name));
  });
  // Plain character order gives the same result for these names. The next test uses names that
  // tell the two orders apart.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"b", L"c"}));
  EXPECT_EQ(out, no_more_text);
}

TEST_F(registry_test, subkeys_enumerate_by_name_compared_in_upper_case) {
  if (testing::running_under_wine()) GTEST_SKIP() << "Wine sorts names in lower case";
  // "_" sorts after the letters once the names are upper case, as on the platform.
  for (const auto* name : {L"_x", L"beta", L"Alpha", L"2009033101", L"7"}) create_key(registry_root::classes_root, registry_path({L"K", name}));
  std::vector<std::wstring> names;
  std::wstring name;
  // Calls the platform layer directly because enum_subkey would print the no-more-items text at
  // the end. The loop stops at the first code other than success, and a premature error shows up
  // as a short list.
  for (std::uint32_t i = 0; platform::reg_enum_key(registry_root::classes_root, L"K", i, name, 512) == success; ++i) names.push_back(name);
  // Names are compared as text, so "2009033101" precedes "7" because '2' is below '7'. In upper
  // case '_' (0x5F) follows 'B' (0x42), which puts "_x" last; in lower case it would precede 'a'
  // (0x61) and come before "Alpha".
  EXPECT_EQ(names, (std::vector<std::wstring>{L"2009033101", L"7", L"Alpha", L"beta", L"_x"}));
}

TEST_F(registry_test, read_number_parses_whole_32_bit_decimal_texts_silently) {
  struct row {
    const wchar_t* text;
    bool ok;
    int value;
  };
  // Leading spaces and a sign are accepted, but anything left after the digits fails the whole
  // text, even the single space in "7 ". The limits are tested on both sides: 2147483647 passes
  // and 2147483648 fails. The lowest value is spelled as a subtraction because 2147483648 does not
  // fit an int literal before the minus is applied.
  const row rows[] = {
      {L"2", true, 2},          {L"  -7", true, -7},        {L"+12", true, 12},
      {L"2147483647", true, 2147483647}, {L"-2147483648", true, -2147483647 - 1},
      {L"2x", false, 0},        {L"", false, 0},            {L"2147483648", false, 0},
      {L"-2147483649", false, 0}, {L"0x10", false, 0},      {L"7 ", false, 0},
  };
  for (const auto& r : rows) {
    put(L"Velqo\\Launcher", L"n", r.text);
    // A starting value that no row expects, so a successful read that forgot to store its result
    // would be noticed.
    int value = -99;
    bool ok = false;
    const std::string out = printed_by([&] { ok = read_number(L"Velqo\\Launcher", L"n", value); });
    EXPECT_EQ(ok, r.ok) << narrow(r.text);
    if (r.ok) {
      EXPECT_EQ(value, r.value);
    }
    // Holds for the refused rows too: the registry read itself worked, and text that is no number
    // is reported only through the return value.
    EXPECT_EQ(out, "");
  }
  int value = 0;
  // Here the registry read fails, not the parsing, so the system's message is printed.
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(read_number(L"Velqo\\Launcher", L"missing", value)); }), not_found_text);
}

TEST_F(registry_test, enum_subkey_number_yields_version_numbers_and_fails_at_other_names) {
  // As text these sort to "2009033101", "7", "beta", which fixes the indexes used below.
  for (const auto* name : {L"2009033101", L"7", L"beta"}) create_key(registry_root::classes_root, registry_path({L"Velqo\\Applications\\fenwix", name}));
  int value = 0;
  ASSERT_TRUE(enum_subkey_number(L"Velqo\\Applications\\fenwix", 0, value));
  EXPECT_EQ(value, 2009033101);
  ASSERT_TRUE(enum_subkey_number(L"Velqo\\Applications\\fenwix", 1, value));
  EXPECT_EQ(value, 7);
  // Index 2 exists but "beta" is no number, so the call fails without output. Index 3 lies past
  // the end and prints the message. Both return false, so a caller that stops at the first false
  // also stops at a name that is no number.
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(enum_subkey_number(L"Velqo\\Applications\\fenwix", 2, value)); }), "");
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(enum_subkey_number(L"Velqo\\Applications\\fenwix", 3, value)); }), no_more_text);
}

TEST_F(registry_test, value_reads_stop_at_512_bytes_with_the_more_data_text) {
  struct row {
    std::size_t length;
    bool fits;
  };
  // The limit counts bytes of UTF-16 text including its terminator: 255 characters take (255 + 1)
  // * 2 = 512 bytes and just fit, while 256 need 514. The empty text still takes two bytes and
  // reads successfully.
  for (const row r : {row{0, true}, row{255, true}, row{256, false}, row{300, false}}) {
    const std::wstring text(r.length, L'x');
    put(L"Velqo\\Launcher", L"long", text);
    // Shows that a read that does not fit leaves the caller's text alone instead of storing a
    // cut-off part, and that a successful read of an empty value does replace it.
    std::wstring read = L"before";
    bool ok = false;
    const std::string out = printed_by([&] { ok = read_string(registry_root::classes_root, L"Velqo\\Launcher", L"long", read); });
    EXPECT_EQ(ok, r.fits) << r.length;
    EXPECT_EQ(read, r.fits ? text : std::wstring(L"before"));
    EXPECT_EQ(out, r.fits ? "" : more_data_text);
  }
}

TEST_F(registry_test, read_launcher_command_leaves_the_text_unchanged_when_the_protocol_is_missing) {
  std::wstring command = L"unchanged";
  EXPECT_EQ(printed_by([&] { read_launcher_command(command); }), not_found_text);
  EXPECT_EQ(command, L"unchanged");

  // A bare path with a space in it and no quotes must come back whole, not cut at "C:\Program".
  put(L"Velqo\\shell\\open\\command", L"", L"C:\\Program Files\\Velqo\\Launcher\\launcher.exe");
  read_launcher_command(command);
  EXPECT_EQ(command, L"C:\\Program Files\\Velqo\\Launcher\\launcher.exe");

  // Overwrites the same default value with a quoted command line; the quotes and the "%1" argument
  // must not reach the caller.
  put(L"Velqo\\shell\\open\\command", L"", L"\"C:\\Program Files\\Velqo\\Launcher\\launcher.exe\" \"%1\"");
  read_launcher_command(command);
  EXPECT_EQ(command, L"C:\\Program Files\\Velqo\\Launcher\\launcher.exe");
}

// The protocol's command may be the bare path or a command line that passes the link on.
TEST(registry_command_program, the_program_is_taken_out_of_a_command_line) {
  const std::wstring program = L"C:\\Program Files\\Velqo\\Launcher\\launcher.exe";
  // A quoted program ends at the closing quote, or at the end of the text if there is none. An
  // unquoted one cannot end at the first space because of "Program Files"; it ends after an ".exe"
  // in either case that closes the name, so the ".EXE" inside "Launcher.EXE.d" does not count.
  // Without such an ending the whole text is returned.
  const struct {
    std::wstring command, program;
  } cases[] = {
      {program, program},
      {L"\"" + program + L"\" \"%1\"", program},
      {L"  \"" + program + L"\"", program},
      {program + L" \"%1\"", program},
      {L"C:\\Launcher.EXE.d\\LAUNCHER.EXE %1", L"C:\\Launcher.EXE.d\\LAUNCHER.EXE"},
      {L"\"C:\\no end", L"C:\\no end"},
      {L"C:\\Velqo\\launcher", L"C:\\Velqo\\launcher"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(program_of_command(c.command), c.program) << narrow(c.command);
}

TEST_F(registry_test, names_compare_without_case_and_keep_the_case_they_were_created_with) {
  put(L"Velqo\\Applications\\Fenwix", L"Width", L"800");
  // Different case and a trailing backslash still name the existing key. The enumeration below
  // finds one entry, so no second key was made.
  create_key(registry_root::classes_root, L"VELQO\\applications\\FENWIX\\");
  // Replaces the value stored as "Width" instead of adding another one beside it.
  ASSERT_TRUE(write_string(registry_root::classes_root, L"velqo\\APPLICATIONS\\fenwix", L"WIDTH", L"1024"));

  EXPECT_TRUE(key_exists(L"vElQo\\applications\\fenwix"));
  create_key(registry_root::classes_root, L"\u00C4rger");  // not only ASCII letters fold
  EXPECT_TRUE(key_exists(L"\u00E4RGER"));
  std::wstring name;
  ASSERT_TRUE(enum_subkey(L"velqo\\applications", 0, name));
  // The first spelling wins: neither the later create nor the write changed it.
  EXPECT_EQ(name, L"Fenwix");
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(enum_subkey(L"velqo\\applications", 1, name)); }), no_more_text);

  std::wstring value;
  ASSERT_TRUE(read_string(registry_root::classes_root, L"VELQO\\Applications\\fenwix", L"width", value));
  EXPECT_EQ(value, L"1024");
  std::wstring text;
  ASSERT_EQ(platform::reg_enum_value(registry_root::classes_root, L"Velqo\\Applications\\Fenwix", 0, name, text), success);
  EXPECT_EQ(name, L"Width");
  // Only one value exists after writes to both "Width" and "WIDTH".
  EXPECT_EQ(platform::reg_enum_value(registry_root::classes_root, L"Velqo\\Applications\\Fenwix", 1, name, text),
            platform::registry_error::no_more_items);
}

TEST_F(registry_test, writing_into_a_missing_key_fails_and_creates_nothing) {
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(write_string(registry_root::classes_root, L"Velqo\\Launcher", L"x", L"1")); }),
            not_found_text);
  // Checks the parent, not just the key itself, so a partly created path would be noticed as well.
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L"Velqo"), platform::registry_error::file_not_found);
}

TEST_F(registry_test, a_missing_store_reads_as_an_empty_registry_without_creating_the_file) {
  // The root key opens even when nothing has been stored yet; only keys below it can be missing.
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L""), success);
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(key_exists(L"Velqo")); }), not_found_text);
  std::wstring name;
  EXPECT_EQ(platform::reg_enum_key(registry_root::local_machine, L"", 0, name, 512), platform::registry_error::no_more_items);
  // The substitute keeps its store in a file of the machine folder, made by the first write.
  if (platform::registry_store_path() != (home.path() / "registry.sqlite").wstring()) return;
  // The reads above must not have created the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "registry.sqlite"));
  create_key(registry_root::classes_root, L"Velqo");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "registry.sqlite"));
}

TEST_F(registry_test, machine_key_operations_write_the_sample_values_and_refuse_a_key_with_subkeys) {
  // Must come before the sample values, since a write into a missing key fails.
  create_machine_key();
  write_machine_sample_values();
  std::vector<std::uint8_t> raw;
  ASSERT_TRUE(read_machine_value(L"SOFTWARE\\Velqo", L"version", raw));
  // The raw read returns the stored bytes: "0.878" as little-endian UTF-16 with its terminator, (5
  // + 1) * 2 = 12 bytes. The string read below returns its text without the terminator.
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{'0', 0, '.', 0, '8', 0, '7', 0, '8', 0, 0, 0}));
  std::wstring path;
  ASSERT_TRUE(read_string(registry_root::local_machine, L"SOFTWARE\\Velqo", L"path", path));
  EXPECT_EQ(path, L"C:\\Program files\\Fenwix");

  create_key(registry_root::local_machine, L"SOFTWARE\\Velqo\\child");
  // Deleting is not recursive. While a child exists the key is refused with access denied, and it
  // goes only after the child has been removed.
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(delete_machine_key()); }), denied_text);
  ASSERT_EQ(platform::reg_delete_key(registry_root::local_machine, L"SOFTWARE\\Velqo\\child"), success);
  EXPECT_TRUE(delete_machine_key());
  EXPECT_EQ(platform::reg_open_key(registry_root::local_machine, L"SOFTWARE\\Velqo"), platform::registry_error::file_not_found);
  EXPECT_EQ(printed_by([&] { EXPECT_FALSE(delete_machine_key()); }), not_found_text);
}

TEST_F(registry_test, load_setting_reads_a_stored_value_or_writes_the_default_back) {
  // The argument carries the default in and the result out.
  std::wstring width = L"800";
  std::string out = printed_by([&] { EXPECT_FALSE(load_setting(L"Velqo\\Applications\\fenwix", L"width", width)); });
  // The read fails on the missing key, then store_setting reports its own failed open.
  EXPECT_EQ(out, std::string(not_found_text) + not_found_text);
  EXPECT_EQ(width, L"800");

  std::wstring stored;
  // Although the call returned false, the key and value now exist: store_setting creates the
  // missing key after its failed open, which write_string alone does not do.
  ASSERT_TRUE(read_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix", L"width", stored));
  EXPECT_EQ(stored, L"800");

  store_setting(L"Velqo\\Applications\\fenwix", L"width", L"1280");
  std::wstring loaded = L"800";
  // With the value stored, the default of 800 is replaced and nothing is printed.
  EXPECT_EQ(printed_by([&] { EXPECT_TRUE(load_setting(L"Velqo\\Applications\\fenwix", L"width", loaded)); }), "");
  EXPECT_EQ(loaded, L"1280");
}

TEST_F(registry_test, the_default_value_has_the_empty_name) {
  put(L"Velqo", L"", L"URL:Velqo Protocol");
  put(L"Velqo", L"URL Protocol", L"");
  std::wstring text;
  ASSERT_TRUE(read_string(registry_root::classes_root, L"Velqo", L"", text));
  EXPECT_EQ(text, L"URL:Velqo Protocol");
  // The variable still holds the protocol text from the read before, so the empty result proves
  // that an empty value is stored over it.
  ASSERT_TRUE(read_string(registry_root::classes_root, L"Velqo", L"URL Protocol", text));
  EXPECT_EQ(text, L"");
}

TEST(registry_error_text, known_codes_print_their_message_and_unknown_ones_the_formatter_failure) {
  struct row {
    long code;
    std::string printed;
  };
  EXPECT_EQ(not_found_text.find("Formatted message: "), 0u);
  // The expected texts come from the same formatter as the output under test. Without this check
  // an empty message on both sides would pass unnoticed.
  EXPECT_GT(not_found_text.size(), std::string("Formatted message: \r\n\n").size());
  const row rows[] = {
      {2, not_found_text},
      {5, denied_text},
      {122, formatted(122)},
      {234, more_data_text},
      {259, no_more_text},
      {12345, "Format message failed with 0x13d\nFormatted message: \n"},
  };
  // For a code without a message the formatter's own failure is printed first, followed by the
  // label with nothing after it.
  for (const auto& r : rows) EXPECT_EQ(printed_by([&] { report_system_error(r.code); }), r.printed) << r.code;
}

TEST(registry_error_text, messages_longer_than_the_buffer_fail_with_insufficient_buffer) {
  // Unlike the registry reads, a failed format clears the caller's text instead of leaving it.
  std::wstring message = L"old";
  long last_error = 0;
  EXPECT_FALSE(platform::format_system_message(2, 10, message, last_error));
  EXPECT_EQ(last_error, platform::registry_error::insufficient_buffer);
  EXPECT_EQ(message, L"");
}

TEST(registry_path_text, joins_parts_with_backslashes) {
  // Separators go only between parts, so a single part comes back unchanged.
  EXPECT_EQ(registry_path({L"Velqo", L"Applications", L"fenwix", L"2009033101"}), L"Velqo\\Applications\\fenwix\\2009033101");
  EXPECT_EQ(registry_path({L"Velqo"}), L"Velqo");
}

}  // namespace
}  // namespace launcher
