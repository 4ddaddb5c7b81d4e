// The "manifest" of a package folder: whether the package is a patch, which versions it
// concerns, and whether its content is a self-extracting archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

struct package_manifest {
  bool compressed = false;  // "Archive=compressed;": the package's <name>.exe must be run to unpack it
  bool patch = false;       // "Package=patch;"
  std::int32_t version = 0;
  std::int32_t base_version = 0;
  std::int32_t target_version = 0;
  std::wstring application;
  std::wstring base_version_text;
  std::wstring target_version_text;
  std::wstring version_text;
};

// Reads "manifest" in the package folder into `manifest`. A missing or unreadable file leaves
// the record as it is (at its defaults for a fresh record): an uncompressed distribution.
void read_manifest(std::wstring_view package_directory, package_manifest& manifest);

// Fills `manifest` from the manifest file's bytes (each byte one character, the text ending at
// the first NUL byte). Keys are found by plain search, so any text between entries is allowed.
void parse_manifest(std::string_view bytes, package_manifest& manifest);

// A manifest number: the whole text as a 32-bit signed decimal (leading blanks and a sign
// allowed); empty text, anything left over or a value out of range gives 0.
[[nodiscard]] std::int32_t manifest_number(std::wstring_view text);

}  // namespace launcher
