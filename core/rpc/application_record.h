// What the server said about the current package, the patch and the file-check package: plain
// values, so that the parts that only read them need neither the JSON nor the transfer library.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// One record, overwritten by every call that fills it; callers read it after a call returned true.
// Sizes are bytes in 64 bits: packages of today pass 2 GiB (a size within the 32-bit range reads
// as it always did).
struct application_record {
  std::int32_t version = 0;
  std::int32_t target_version = 0;
  std::int64_t filecheck_size = 0;
  std::int64_t patch_size = 0;
  std::int64_t size = 0;
  std::string patch_torrent_url;
  std::string torrent_url;
  std::string executable;
  std::string filecheck_torrent_url;
};

}  // namespace launcher
