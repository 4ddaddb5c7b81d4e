// velqo-make-torrent: writes a classic (v1 only) torrent of a file or folder, announcing to the
// given tracker; with --print-info-hash it prints the info-hash in hex (tracker whitelists are
// keyed by it).
//
//   velqo-make-torrent --announce URL [--announce URL ...] [--web-seed URL ...] [--piece-size BYTES]
//                      [--print-info-hash] -o OUT.torrent PATH
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

namespace lt = libtorrent;

namespace {

// Turns a file or folder into a bencoded v1 torrent. Arguments are checked first, so a wrong call
// ends with 2 before the disk is touched; later failures end with 1. The content is then listed,
// hashed piece by piece and encoded into one memory buffer, which is both written out and parsed
// again for the info-hash.
std::string hex(const lt::sha1_hash& hash) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : hash) {
    // A plain char may be signed, and a negative value would index outside the digits. Byte 0xa7
    // gives 'a' (10) and then '7'.
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

int usage() {
  std::cerr << "usage: velqo-make-torrent --announce URL [--web-seed URL] [--piece-size BYTES] [--print-info-hash]"
               " -o OUT.torrent PATH\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> announces;
  std::vector<std::string> web_seeds;
  std::string output;
  std::string input;
  int piece_size = 0;
  bool print_info_hash = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last, without its value, matches no option branch and falls through to the
    // dash test, which prints the usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--announce" && has_value) {
      announces.emplace_back(argv[++i]);
    } else if (arg == "--web-seed" && has_value) {
      web_seeds.emplace_back(argv[++i]);
    } else if (arg == "--piece-size" && has_value) {
      piece_size = std::atoi(argv[++i]);
      // A power of two shares no bit with the number below it: 32768 & 32767 is 0, but 24576 &
      // 24575 is 16384 and is refused. Text that is no number reads as 0 and fails the minimum, so
      // 0 remains only when the option is absent, and libtorrent then picks the size.
      if (piece_size < 16384 || (piece_size & (piece_size - 1)) != 0) {
        std::cerr << "velqo-make-torrent: the piece size must be a power of two of at least 16384\n";
        return 2;
      }
    } else if (arg == "--print-info-hash") {
      print_info_hash = true;
    } else if ((arg == "-o" || arg == "--output") && has_value) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (input.empty()) {
      input = arg;
    } else {
      return usage();
    }
  }
  if (input.empty() || output.empty() || announces.empty()) return usage();

  try {
    std::error_code fs_error;
    const std::filesystem::path path = std::filesystem::absolute(input, fs_error).lexically_normal();
    if (fs_error || !std::filesystem::exists(path)) {
      std::cerr << "velqo-make-torrent: " << input << " does not exist\n";
      return 1;
    }
    // A folder path ending in a separator would have an empty name.
    const std::filesystem::path content = path.has_filename() ? path : path.parent_path();
    lt::file_storage files;
    lt::add_files(files, content.string());
    if (files.num_files() == 0) {
      std::cerr << "velqo-make-torrent: " << input << " holds no files\n";
      return 1;
    }
    lt::create_torrent torrent(files, piece_size, lt::create_torrent::v1_only);
    // The index is the tier, so each tracker has its own and clients try them in the order given.
    for (std::size_t i = 0; i < announces.size(); ++i) torrent.add_tracker(announces[i], static_cast<int>(i));
    for (const auto& seed : web_seeds) torrent.add_url_seed(seed);
    torrent.set_creator("velqo-make-torrent");
    lt::error_code ec;
    // The listed paths begin with the content's own name, so hashing starts from its parent: for
    // /data/game the files are game/..., looked up under /data.
    lt::set_piece_hashes(torrent, content.parent_path().string(), ec);
    if (ec) {
      std::cerr << "velqo-make-torrent: hashing failed: " << ec.message() << "\n";
      return 1;
    }
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), torrent.generate());
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // this late.
    out.close();
    if (!out) {
      std::cerr << "velqo-make-torrent: cannot write " << output << "\n";
      return 1;
    }
    if (print_info_hash) {
      const lt::torrent_info info(lt::span<const char>(buffer.data(), static_cast<std::ptrdiff_t>(buffer.size())),
                                  lt::from_span);
      std::cout << hex(info.info_hashes().v1) << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "velqo-make-torrent: " << e.what() << "\n";
    return 1;
  }
}
