/*
 * Turns a package folder's manifest into a package_manifest record. The file is read whole and its
 * bytes widened to text, and the presence of a ";" decides between the older form and the entry
 * form. Fields are assigned only when their key is found, so whatever the caller's record held
 * before survives for the rest.
 */
#include "install/package_manifest.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace launcher {

namespace {

// The value of the first occurrence of `key`: it starts one character after the key (the
// character there is taken to be "=" without looking) and runs up to the next ";" or the end.
std::optional<std::wstring> value_of(const std::wstring& text, std::wstring_view key) {
  // With "Version=12;" and the key "Version", the value starts at 0 + 7 + 1 = 8 and ends before
  // the ";" at 10, giving "12".
  const auto pos = text.find(key);
  if (pos == std::wstring::npos) return std::nullopt;
  const std::size_t start = pos + key.size() + 1;
  // A key that ends the text puts `start` one past the size, where substr would throw. The key
  // still counts as present, with an empty value.
  if (start >= text.size()) return std::wstring();
  const auto end = text.find(L';', start);
  return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

}  // namespace

std::int32_t manifest_number(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // 2147483648 itself must pass, since a minus sign makes it the smallest 32-bit value; the
    // check after the sign turns the positive one into 0. Stopping here also keeps a long row of
    // digits from overflowing the 64-bit value.
    if (value > 2147483648LL) return 0;  // out of range whatever follows
  }
  // A lone sign has no digits and "12 " has a blank left over; both give 0.
  if (i == digits_start || i != text.size()) return 0;
  if (negative) value = -value;
  if (value > 2147483647LL) return 0;
  return static_cast<std::int32_t>(value);
}

void parse_manifest(std::string_view bytes, package_manifest& manifest) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    if (byte == '\0') break;
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
  }

  if (text.find(L';') == std::wstring::npos) {
    // The older form: only compression is known, as "=compressed" anywhere after "Archive".
    const auto archive = text.find(L"Archive");
    // The 7 is the length of "Archive", so the search starts right behind the word.
    if (archive != std::wstring::npos && text.find(L"=compressed", archive + 7) != std::wstring::npos) {
      manifest.compressed = true;
    }
    return;
  }

  // The flags are only ever switched on. The mark may stand anywhere after the first "Archive",
  // but must include its closing ";".
  if (const auto archive = text.find(L"Archive"); archive != std::wstring::npos) {
    if (text.find(L"=compressed;", archive) != std::wstring::npos) manifest.compressed = true;
  }
  if (const auto package = text.find(L"Package"); package != std::wstring::npos) {
    if (text.find(L"=patch;", package) != std::wstring::npos) manifest.patch = true;
  }
  // Text and number are both kept because the text names a folder: "007" gives the number 7, yet
  // the folder is still "007".
  if (auto value = value_of(text, L"Base_Ver")) {
    manifest.base_version_text = *value;
    manifest.base_version = manifest_number(*value);
  }
  if (auto value = value_of(text, L"Target_Ver")) {
    manifest.target_version_text = *value;
    manifest.target_version = manifest_number(*value);
  }
  // "Base_Ver" and "Target_Ver" do not contain the word "Version", so this plain search does not
  // stop at those keys, whatever the order of entries.
  if (auto value = value_of(text, L"Version")) {
    manifest.version_text = *value;
    manifest.version = manifest_number(*value);
  }
  if (auto value = value_of(text, L"Application")) manifest.application = *value;
}

void read_manifest(std::wstring_view package_directory, package_manifest& manifest) {
  const std::wstring path = platform::join_path(package_directory, L"manifest");
  if (!platform::file_exists(path)) return;
  std::ifstream in(platform::stream_path(path), std::ios::binary);
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  parse_manifest(bytes, manifest);
}

}  // namespace launcher
