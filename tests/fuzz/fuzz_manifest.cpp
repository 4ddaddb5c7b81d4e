// Fuzz target for the manifest reader: any bytes a downloaded package can carry must parse
// without a crash, and every number must agree with the text it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/package_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  launcher::package_manifest manifest;
  launcher::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size), manifest);
  if (manifest.version != launcher::manifest_number(manifest.version_text)) std::abort();
  if (manifest.base_version != launcher::manifest_number(manifest.base_version_text)) std::abort();
  if (manifest.target_version != launcher::manifest_number(manifest.target_version_text)) std::abort();
  for (const auto* text : {&manifest.application, &manifest.version_text, &manifest.base_version_text,
                           &manifest.target_version_text}) {
    if (text->size() > size) std::abort();
    for (const wchar_t c : *text) {
      if (c == L'\0' || c > 0xFF) std::abort();  // one character per byte, ending at the first NUL
    }
  }
  return 0;
}
