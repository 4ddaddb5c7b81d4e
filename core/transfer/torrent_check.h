// What a file downloaded without BitTorrent is checked against: the torrent of the same download.
// Its sizes and piece hashes say which bytes are the files, so a direct download is held to the
// same standard as one from the swarm before anything is named, unpacked, recorded or run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libtorrent/fwd.hpp>

namespace launcher {

// True when every address the torrent names for fetching its data over HTTP (its web seeds) is an
// https address of a download host; otherwise `refused` (when given) gets the first one that is not.
[[nodiscard]] bool torrent_addresses_allowed(const libtorrent::torrent_info& torrent, std::string* refused = nullptr);

class torrent_reference {
 public:
  // Reads a torrent file. Null, with the reason in `why`, when it is no torrent, when its files do
  // not all lie in the one folder `folder_name` (as for a BitTorrent download of it), or when it
  // names an address outside the download hosts.
  [[nodiscard]] static std::shared_ptr<const torrent_reference> load(const std::wstring& torrent_path,
                                                                     std::wstring_view folder_name, std::string& why);

  // The names of the torrent's files inside its folder ("manifest", "sub/file.dat"), padding left out.
  [[nodiscard]] std::vector<std::string> file_names() const;
  [[nodiscard]] bool has_file(std::string_view name) const;

  // Checks the files against the torrent: each must have the torrent's size and every piece its
  // hash. `local_of` gives where each of the torrent's files (by name) lies now; a file that cannot
  // be read (or is a link) does not match. Returns the names of the files that do not match, or
  // may not (a piece that fails counts against every file it covers); empty when all match.
  [[nodiscard]] std::vector<std::string> mismatches(
      const std::function<std::wstring(const std::string& name)>& local_of) const;

 private:
  std::shared_ptr<libtorrent::torrent_info> info_;
};

}  // namespace launcher
