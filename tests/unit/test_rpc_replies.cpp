// The replies' sizes as the record takes them: the package's, the patch's and the file check's,
// from the 32-bit range the launcher always read to sizes of today's packages, and the values
// that are still refused (the record then keeps what it had).
#include "rpc/rpc_replies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace launcher {
namespace {

constexpr std::int64_t kept = 77;  // what the record held before the call
constexpr std::int64_t gib = 1073741824;

struct size_case {
  const char* json;  // the "size" member as the server wrote it
  bool taken;
  std::int64_t size;
};

// Every conversion that fills a size, on a reply with that size and nothing else wrong.
void expect_size_read(const size_case& c) {
  const std::string package = std::string(R"("torrent_url":"u","size":)") + c.json;
  struct call {
    const char* name;
    std::string body;
    bool (*read)(const Json::Value&, application_record&);
    std::int64_t application_record::*field;
  } calls[] = {
      {"initialise", R"({"err":0,"package":{"version":2009033101,)" + package + "}}", read_initialise_reply,
       &application_record::size},
      {"patch", R"({"err":0,"package":{"Target_ver":2009033101,)" + package + "}}", read_patch_reply,
       &application_record::patch_size},
      {"filecheck", R"({"err":0,"package":{)" + package + "}}", read_filecheck_reply,
       &application_record::filecheck_size},
  };
  for (const call& k : calls) {
    SCOPED_TRACE(std::string(k.name) + " size " + c.json);
    Json::Value reply;
    parse_reply_body(k.body, reply);
    ASSERT_TRUE(reply.isObject());
    application_record record;
    record.*k.field = kept;
    EXPECT_EQ(k.read(reply, record), c.taken);
    EXPECT_EQ(record.*k.field, c.taken ? c.size : kept);
  }
}

TEST(rpc_reply_sizes, within_32_bits_as_before_beyond_as_64_bit_whole_numbers) {
  const size_case cases[] = {
      {"0", true, 0},
      {"2147483647", true, 2147483647},          // 2^31 - 1, the largest the launcher read before
      {"2147483648", true, 2147483648},          // 2^31: refused before, a package of 2 GiB
      {"4294967297", true, 4294967297},          // 2^32 + 1
      {"21474836480", true, 20 * gib},           // 20 GiB
      {"21474836480.0", true, 20 * gib},         // written as a real, still a whole number
      {"9223372036854775807", true, INT64_MAX},  // the largest that 63 bits hold
      {"-1", true, -1},                          // within 32 bits as before: no size
      {"1.5", true, 1},                          // within 32 bits as before: truncated
      {"null", true, 0},
      {"\"12\"", false, 0},       // text is no number
      {"-2147483649", false, 0},  // negative beyond 32 bits
      {"-21474836480", false, 0},
      {"2147483648.5", false, 0},          // a fraction beyond 32 bits
      {"9223372036854775808", false, 0},   // 2^63: too large for a 64-bit size
      {"18446744073709551615", false, 0},  // 2^64 - 1
      {"18446744073709551616", false, 0},  // past 64 bits (read as a real)
      {"1e300", false, 0},
      {"[21474836480]", false, 0},
  };
  for (const size_case& c : cases) expect_size_read(c);
}

// Versions stay 32-bit numbers: a version past that range is refused as before, even beside a
// size past it that is taken.
TEST(rpc_reply_sizes, versions_stay_32_bit) {
  Json::Value reply;
  parse_reply_body(R"({"err":0,"package":{"version":2147483648,"size":21474836480}})", reply);
  application_record record;
  record.size = kept;
  EXPECT_FALSE(read_initialise_reply(reply, record));
  EXPECT_EQ(record.size, kept);
  EXPECT_EQ(record.version, 0);
}

}  // namespace
}  // namespace launcher
