// UTF-8, the encoding of every narrow text and of the system's paths here.
#pragma once

#include <string>
#include <string_view>

namespace launcher::platform {

[[nodiscard]] std::string to_utf8(std::wstring_view text);
// Invalid or cut-off sequences become U+FFFD.
[[nodiscard]] std::wstring from_utf8(std::string_view text);

}  // namespace launcher::platform
