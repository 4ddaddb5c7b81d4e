// Which pictures the launcher page may show: http or https on the page's own host, judged and
// written by libcurl's URL parser; every other address is refused.
#include "ui/page_pictures.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

constexpr const char* page = "http://127.0.0.1:8080/static/download/launcher/Launcher_interface.php";

TEST(page_pictures, pictures_of_the_page_host_over_http_or_https_are_fetched_from_their_full_address) {
  const struct {
    const char* picture;
    const char* address;
  } cases[] = {
      {"logo.png", "http://127.0.0.1:8080/static/download/launcher/logo.png"},
      {"/img/a.png", "http://127.0.0.1:8080/img/a.png"},
      {"../../x.gif?v=2", "http://127.0.0.1:8080/static/x.gif?v=2"},
      {"http://127.0.0.1:8080/a.png", "http://127.0.0.1:8080/a.png"},
      {"HTTP://127.0.0.1/a.png", "http://127.0.0.1/a.png"},
      {"https://127.0.0.1/secure.png", "https://127.0.0.1/secure.png"},
      {"//127.0.0.1:9/b.png", "http://127.0.0.1:9/b.png"},
  };
  for (const auto& c : cases) {
    const auto address = page_picture_address(page, c.picture);
    ASSERT_TRUE(address.has_value()) << c.picture;
    EXPECT_EQ(*address, c.address) << c.picture;
  }
  EXPECT_EQ(page_picture_address("http://Example.COM/page", "http://example.com/p.png").value_or(""),
            "http://example.com/p.png");
}

TEST(page_pictures, other_schemes_hosts_and_smuggled_hosts_are_refused) {
  for (const char* picture : {
           "file:///etc/passwd",
           "file:logo.png",
           "FILE://127.0.0.1/etc/passwd",
           "ftp://127.0.0.1/a.png",
           "data:image/png;base64,iVBORw0KGgo=",
           "javascript:alert(1)",
           "memory:launcher-page-picture-1",
           "gopher://127.0.0.1/",
           "http://other.example/a.png",
           "//other.example/a.png",
           "https://127.0.0.2/a.png",
           "http://localhost:8080/a.png",  // another name for the same machine
           "http://127.0.0.1.other.example/a.png",
           "http://user@127.0.0.1/a.png",
           "http://user:secret@127.0.0.1/a.png",
           "http://127.0.0.1@other.example/a.png",
           "http://127.0.0.1:80@other.example/a.png",
           "http://other.example\\@127.0.0.1/a.png",
           "http:\\\\other.example/a.png",
           "http://127.0.0.1%2eother.example/a.png",
           "http://127.0.0.1 /a.png",
           "http://127.0.0.1/a b.png",
           "http://127.0.0.1/\x01.png",
           "http://127.0.0.1/\xc3\xa9.png",
           "",
       }) {
    const auto address = page_picture_address(page, picture);
    EXPECT_FALSE(address.has_value()) << picture << " -> " << address.value_or("");
  }
}

TEST(page_pictures, a_page_that_is_not_a_web_address_shows_no_pictures) {
  for (const char* bad_page : {"", "file:///tmp/page.html", "ftp://127.0.0.1/page", "not a url"}) {
    EXPECT_FALSE(page_picture_address(bad_page, "logo.png").has_value()) << bad_page;
    EXPECT_FALSE(page_picture_address(bad_page, "http://127.0.0.1/logo.png").has_value()) << bad_page;
  }
}

}  // namespace
}  // namespace launcher
