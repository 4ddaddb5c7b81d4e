// The pictures of the launcher page: from which addresses the page view may fetch them. The page
// comes over plain HTTP, so anybody on the way can rewrite its picture addresses; the page view
// fetches nothing but what this allows, itself, off the GUI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The address to fetch a picture of the page `page_url` from, or nothing when the page may not
// show it. `picture` is the address as the page gives it (or as the HTML view resolved it),
// absolute or relative to the page. Allowed: http and https, on the page's own host (any port),
// without user information. Everything else (file:, ftp:, data:, another host, another name for
// the same machine) is refused. The result is libcurl's own writing of the address: judged and
// fetched by the same parser.
[[nodiscard]] std::optional<std::string> page_picture_address(std::string_view page_url, std::string_view picture);

}  // namespace launcher
