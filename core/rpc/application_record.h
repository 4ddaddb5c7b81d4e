// What the server said about the current package, the patch and the file-check package: plain
// values, so that the parts that only read them need neither the JSON nor the transfer library.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// One record, overwritten by every call that fills it; callers read it after a call returned true.
struct application_record {
  std::int32_t version = 0;
  std::int32_t target_version = 0;
  std::int32_t filecheck_size = 0;
  std::int32_t patch_size = 0;
  std::int32_t size = 0;
  std::string patch_torrent_url;
  std::string torrent_url;
  std::string executable;
  std::string filecheck_torrent_url;
};

}  // namespace launcher
