// The registry store through the platform seam: results are the platform's codes, names compare
// without case and keep theirs, the read limits hold, and message texts are the system's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace error = platform::registry_error;
using platform::registry_root;

// Drives the registry calls through create, open, set, read, enumerate and delete, and checks the
// exact result code of each step. The keys the tests create all lie at or below this one, so the
// fixture can remove everything by deleting one tree in each root. Results come back as codes
// while names and data arrive through reference parameters, which is why some tests preset an
// output to see whether a failed call touches it. The message test at the end needs no key and
// only turns codes into text.
constexpr const wchar_t* test_key = L"VelqoPlatformTest";

// Both roots start and end without the test's key (the system registry outlives a test).
class platform_registry : public testing::sandbox_test {
 protected:
  // Clearing first as well covers a run that was stopped before its TearDown.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // The results are dropped because a test may leave a root unused, and deleting a tree that is
  // not there returns file_not_found.
  static void clear() {
    for (auto root : {registry_root::classes_root, registry_root::local_machine}) {
      (void)platform::reg_delete_tree(root, test_key);
    }
  }
  static std::wstring key(const std::wstring& below) { return std::wstring(test_key) + L"\\" + below; }
  // Lists the direct subkeys under classes_root. The count of names so far doubles as the next
  // index, and any code but success ends the loop, so a missing key gives an empty list just like
  // a key without subkeys.
  static std::vector<std::wstring> subkeys(const std::wstring& k) {
    std::vector<std::wstring> names;
    std::wstring name;
    while (platform::reg_enum_key(registry_root::classes_root, k, static_cast<std::uint32_t>(names.size()), name, 512) ==
           error::success) {
      names.push_back(name);
    }
    return names;
  }
};

TEST_F(platform_registry, keys_are_made_with_their_parents_and_found_without_regard_to_case) {
  const auto root = registry_root::classes_root;
  EXPECT_EQ(platform::reg_open_key(root, key(L"Applications")), error::file_not_found);
  // No level of this path exists yet, not even the test's own key, so one call has to make them
  // all.
  EXPECT_EQ(platform::reg_create_key(root, key(L"Applications\\Fenwix\\2009033101")), error::success);
  EXPECT_EQ(platform::reg_create_key(root, key(L"APPLICATIONS")), error::success);  // already there
  EXPECT_EQ(platform::reg_open_key(root, key(L"applications\\FENWIX")), error::success);
  EXPECT_EQ(platform::reg_open_key_for_write(root, key(L"applications")), error::success);
  // Only the direct child is listed, not 2009033101 below it, and it has the case it was created
  // with although it was opened as FENWIX.
  EXPECT_EQ(subkeys(key(L"Applications")), std::vector<std::wstring>{L"Fenwix"});
  // The other root is another tree.
  EXPECT_EQ(platform::reg_open_key(registry_root::local_machine, key(L"Applications")), error::file_not_found);
  EXPECT_EQ(platform::reg_create_key(registry_root::local_machine, test_key), error::success);
}

TEST_F(platform_registry, values_keep_the_case_of_their_name_and_read_within_the_limit) {
  const auto root = registry_root::classes_root;
  ASSERT_EQ(platform::reg_create_key(root, key(L"Launcher")), error::success);
  // Setting a value does not create its key.
  EXPECT_EQ(platform::reg_set_string(root, key(L"Missing"), L"v", L"x"), error::file_not_found);
  ASSERT_EQ(platform::reg_set_string(root, key(L"Launcher"), L"Max_Upload", L"10"), error::success);
  // Overwrites the value set just before: the data becomes 20 but the name stays Max_Upload, as
  // the enumeration below shows.
  ASSERT_EQ(platform::reg_set_string(root, key(L"launcher"), L"max_upload", L"20"), error::success);
  // The empty name is a value of its own, and it is enumerated with the others.
  ASSERT_EQ(platform::reg_set_string(root, key(L"Launcher"), L"", L"default \u00E9\U0001F3AE"), error::success);
  std::wstring text;
  EXPECT_EQ(platform::reg_query_string(root, key(L"Launcher"), L"MAX_UPLOAD", text, 512), error::success);
  EXPECT_EQ(text, L"20");
  EXPECT_EQ(platform::reg_query_string(root, key(L"Launcher"), L"", text, 512), error::success);
  EXPECT_EQ(text, L"default \u00E9\U0001F3AE");
  EXPECT_EQ(platform::reg_query_string(root, key(L"Launcher"), L"none", text, 512), error::file_not_found);
  // Values enumerate in an order of the platform's choosing.
  std::map<std::wstring, std::wstring> values;
  std::wstring name;
  std::wstring value;
  std::uint32_t index = 0;
  for (; platform::reg_enum_value(root, key(L"Launcher"), index, name, value) == error::success; ++index) values[name] = value;
  // The loop leaves index at the number of values, here 2, so this asks for the first position
  // past the end.
  EXPECT_EQ(platform::reg_enum_value(root, key(L"Launcher"), index, name, value), error::no_more_items);
  EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"", L"default \u00E9\U0001F3AE"}, {L"Max_Upload", L"20"}}));

  // 255 UTF-16 units and the NUL fill 512 bytes; one more unit does not fit. A character beyond
  // U+FFFF takes two units.
  const std::wstring fits(255, L'x');
  ASSERT_EQ(platform::reg_set_string(root, key(L"Launcher"), L"long", fits), error::success);
  EXPECT_EQ(platform::reg_query_string(root, key(L"Launcher"), L"long", text, 512), error::success);
  EXPECT_EQ(text, fits);
  // Both texts are 256 units long, 255 + 1 and 254 + 2. With the NUL that makes 257 units or 514
  // bytes, two over the limit. The second shows that units are counted, not characters.
  for (const std::wstring& too_long : {fits + L"x", std::wstring(254, L'x') + L"\U0001F3AE"}) {
    ASSERT_EQ(platform::reg_set_string(root, key(L"Launcher"), L"long", too_long), error::success);
    // A preset text shows that a read over the limit leaves the output as it was.
    text = L"kept";
    EXPECT_EQ(platform::reg_query_string(root, key(L"Launcher"), L"long", text, 512), error::more_data);
    EXPECT_EQ(text, L"kept");
  }
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(platform::reg_set_string(root, key(L"Launcher"), L"raw", L"A\u00E9"), error::success);
  EXPECT_EQ(platform::reg_query_raw(root, key(L"Launcher"), L"raw", bytes, 512), error::success);
  // Each unit is stored low byte first, and the terminating NUL is part of the data: 3 units, 6
  // bytes.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0, 0xE9, 0, 0, 0}));
  // One byte short of the 6 stored, so the limit has to count the NUL too.
  EXPECT_EQ(platform::reg_query_raw(root, key(L"Launcher"), L"raw", bytes, 5), error::more_data);
}

TEST_F(platform_registry, subkeys_enumerate_by_name_without_regard_to_case) {
  for (const auto* name : {L"c", L"2009033101", L"A", L"b", L"7"}) {
    ASSERT_EQ(platform::reg_create_key(registry_root::classes_root, key(name)), error::success);
  }
  // Names sort as text, not as numbers: 2009033101 comes before 7 because the character 2 sorts
  // before 7. The order of creation does not matter.
  EXPECT_EQ(subkeys(test_key), (std::vector<std::wstring>{L"2009033101", L"7", L"A", L"b", L"c"}));
  std::wstring name = L"kept";
  // Here the limit counts characters with the NUL, not bytes as in the value reads. The first name
  // has 10 characters, so 10 is too small and 11 is just enough.
  EXPECT_EQ(platform::reg_enum_key(registry_root::classes_root, test_key, 0, name, 10), error::more_data);
  EXPECT_EQ(platform::reg_enum_key(registry_root::classes_root, test_key, 0, name, 11), error::success);
  EXPECT_EQ(name, L"2009033101");
  // Five subkeys occupy indexes 0 to 4. Running past them gives a different code from a missing
  // key, so a caller can tell the end of a list from a wrong path.
  EXPECT_EQ(platform::reg_enum_key(registry_root::classes_root, test_key, 5, name, 512), error::no_more_items);
  EXPECT_EQ(platform::reg_enum_key(registry_root::classes_root, key(L"none"), 0, name, 512), error::file_not_found);
}

TEST_F(platform_registry, deleting_keys_and_values) {
  const auto root = registry_root::classes_root;
  ASSERT_EQ(platform::reg_create_key(root, key(L"A\\B\\C")), error::success);
  ASSERT_EQ(platform::reg_set_string(root, key(L"A\\B"), L"v", L"1"), error::success);
  EXPECT_EQ(platform::reg_delete_key(root, key(L"A")), error::access_denied);  // it has subkeys
  // The value was set as "v"; deleting it as "V" removes it, so the next call finds nothing.
  EXPECT_EQ(platform::reg_delete_value(root, key(L"A\\B"), L"V"), error::success);
  EXPECT_EQ(platform::reg_delete_value(root, key(L"A\\B"), L"v"), error::file_not_found);
  // C has no subkeys, so the plain delete accepts it, in whatever case the path is written.
  EXPECT_EQ(platform::reg_delete_key(root, key(L"a\\b\\c")), error::success);
  EXPECT_EQ(platform::reg_open_key(root, key(L"A\\B\\C")), error::file_not_found);
  EXPECT_EQ(platform::reg_delete_key(root, key(L"A\\B\\C")), error::file_not_found);
  // Gives B a subkey again, so the tree delete has to go down more than one level.
  ASSERT_EQ(platform::reg_create_key(root, key(L"A\\B\\D")), error::success);
  EXPECT_EQ(platform::reg_delete_tree(root, key(L"A")), error::success);
  EXPECT_EQ(platform::reg_open_key(root, key(L"A")), error::file_not_found);
  // Deleting the tree at A leaves its parent in place.
  EXPECT_EQ(platform::reg_open_key(root, test_key), error::success);
  EXPECT_EQ(platform::reg_delete_tree(root, key(L"A")), error::file_not_found);
  // The root itself is never deleted.
  EXPECT_EQ(platform::reg_delete_key(root, L""), error::access_denied);
  // A lone backslash names no key below the root, so it is refused like the empty path.
  EXPECT_EQ(platform::reg_delete_tree(root, L"\\"), error::access_denied);
}

TEST(platform_messages, system_messages_end_with_a_line_break_and_must_fit) {
  for (const long code : {error::success, error::file_not_found, error::access_denied, error::more_data,
                          error::no_more_items, error::insufficient_buffer}) {
    std::wstring message;
    long last_error = 0;
    ASSERT_TRUE(platform::format_system_message(code, 101, message, last_error)) << code;
    // Stops here if only a line break came back; it also keeps the size - 2 below in range.
    ASSERT_GT(message.size(), 2u);
    EXPECT_EQ(message.substr(message.size() - 2), L"\r\n") << code;
  }
  std::wstring message = L"old";
  long last_error = 0;
  // Room for 5 characters cannot hold the text, and the call fails instead of cutting it short.
  EXPECT_FALSE(platform::format_system_message(error::file_not_found, 5, message, last_error));
  EXPECT_EQ(last_error, error::insufficient_buffer);
  // The room is ample this time, so the failure comes from the code having no message, and
  // last_error tells the two cases apart.
  EXPECT_FALSE(platform::format_system_message(12345, 101, message, last_error));
  EXPECT_EQ(last_error, error::message_not_found);
}

}  // namespace
}  // namespace launcher
