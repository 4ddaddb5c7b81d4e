#include "transfer/torrent_check.h"

#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/files.h"
#include "platform/paths.h"
#include "rpc/trusted_download.h"
#include "transfer/torrent_fit.h"
#include "util/text.h"

namespace launcher {

namespace {

// A torrent file is small: one larger than the session would load is no torrent of ours.
constexpr std::size_t max_torrent_bytes = 10000000;
// Pieces are read in one go; a torrent with larger ones is refused rather than read in parts.
constexpr int max_piece_bytes = 64 << 20;

// The name of a torrent file inside its top folder, with forward slashes.
std::string name_in_folder(const lt::file_storage& files, lt::file_index_t index) {
  std::string path = files.file_path(index);
  std::replace(path.begin(), path.end(), '\\', '/');
  const auto slash = path.find('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One of the local files, open for reading while the check runs.
struct local_file {
  std::FILE* file = nullptr;
  bool usable = false;
  ~local_file() {
    if (file != nullptr) std::fclose(file);
  }
};

bool read_at(std::FILE* file, std::int64_t offset, char* buffer, std::size_t size) {
#ifdef _WIN32
  if (_fseeki64(file, offset, SEEK_SET) != 0) return false;
#else
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
  return std::fread(buffer, 1, size, file) == size;
}

}  // namespace

bool torrent_addresses_allowed(const lt::torrent_info& torrent, std::string* refused) {
  for (const auto& seed : torrent.web_seeds()) {
    if (!is_trusted_download_url(seed.url)) {
      if (refused != nullptr) *refused = seed.url;
      return false;
    }
  }
  return true;
}

std::shared_ptr<const torrent_reference> torrent_reference::load(const std::wstring& torrent_path,
                                                                 std::wstring_view folder_name, std::string& why) {
  std::FILE* file = platform::open_file(torrent_path, "rb");
  if (file == nullptr) {
    why = "the torrent file cannot be read";
    return nullptr;
  }
  std::string data;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && data.size() <= max_torrent_bytes) data.append(buffer, n);
  std::fclose(file);
  if (data.size() > max_torrent_bytes) {
    why = "the torrent file is too large";
    return nullptr;
  }
  try {
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(
        lt::span<const char>(data.data(), static_cast<std::ptrdiff_t>(data.size())), ec, lt::from_span);
    if (ec) {
      why = "not a torrent: " + ec.message();
      return nullptr;
    }
    if (!torrent_fits_folder(*info, folder_name)) {
      why = "the torrent's files do not lie in the folder " + narrow(std::wstring(folder_name));
      return nullptr;
    }
    if (std::string address; !torrent_addresses_allowed(*info, &address)) {
      why = "the torrent names an address that is not a download host: " + escape_controls(address);
      return nullptr;
    }
    if (info->piece_length() <= 0 || info->piece_length() > max_piece_bytes) {
      why = "the torrent's pieces are too large";
      return nullptr;
    }
    auto reference = std::make_shared<torrent_reference>();
    reference->info_ = std::move(info);
    return reference;
  } catch (const std::exception& error) {
    why = std::string("not a torrent: ") + error.what();
    return nullptr;
  }
}

std::vector<std::string> torrent_reference::file_names() const {
  std::vector<std::string> names;
  const lt::file_storage& files = info_->files();
  for (const lt::file_index_t i : files.file_range()) {
    if (!files.pad_file_at(i)) names.push_back(name_in_folder(files, i));
  }
  return names;
}

bool torrent_reference::has_file(std::string_view name) const {
  const auto names = file_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> torrent_reference::mismatches(
    const std::function<std::wstring(const std::string& name)>& local_of) const {
  const lt::file_storage& files = info_->files();
  std::map<lt::file_index_t, local_file> opened;
  std::set<std::string> bad;
  // Each file first by its size: one of another size is wrong whatever its bytes.
  for (const lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    const std::string name = name_in_folder(files, i);
    local_file& local = opened[i];
    const std::wstring path = local_of(name);
    local.file = path.empty() ? nullptr : platform::open_file(path, "rb");
    if (local.file != nullptr) {
      (void)std::setvbuf(local.file, nullptr, _IONBF, 0);
#ifdef _WIN32
      const bool sized = _fseeki64(local.file, 0, SEEK_END) == 0 && _ftelli64(local.file) == files.file_size(i);
#else
      const bool sized = fseeko(local.file, 0, SEEK_END) == 0 && ftello(local.file) == files.file_size(i);
#endif
      local.usable = sized;
    }
    if (!local.usable) bad.insert(name);
  }
  // Then every piece by its hash, read across the files it spans (padding is zeros).
  std::vector<char> buffer(static_cast<std::size_t>(info_->piece_length()));
  for (const lt::piece_index_t piece : info_->piece_range()) {
    const int size = info_->piece_size(piece);
    const std::vector<lt::file_slice> slices = files.map_block(piece, 0, size);
    bool readable = true;
    std::size_t at = 0;
    for (const auto& slice : slices) {
      const auto length = static_cast<std::size_t>(slice.size);
      if (files.pad_file_at(slice.file_index)) {
        std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), length, '\0');
      } else {
        const local_file& local = opened[slice.file_index];
        if (!local.usable || !read_at(local.file, slice.offset, buffer.data() + at, length)) readable = false;
      }
      at += length;
    }
    // A piece that cannot be read whole vouches for none of its files.
    if (readable && lt::hasher(buffer.data(), static_cast<int>(at)).final() == info_->hash_for_piece(piece)) continue;
    for (const auto& slice : slices) {
      if (!files.pad_file_at(slice.file_index)) bad.insert(name_in_folder(files, slice.file_index));
    }
  }
  return {bad.begin(), bad.end()};
}

}  // namespace launcher
