// The disk back end of the launcher's torrent sessions: libtorrent's plain read/write back end
// (no mapped files, so no fault handler of its own), with the piece hashes computed on hashing
// threads of the launcher. The plain back end does all of its work on libtorrent's network thread
// and reads a piece 16 KiB at a time, opening and closing the file for each block: checking an
// install runs on one core at a fraction of what the hashing could do. Here a piece is read in
// large reads and hashed on one of `hashing_threads` threads, each holding the fault handler's
// stack, while the network thread goes on.
//
// Whatever is not plain goes to the plain back end unchanged, on the network thread: v2 block
// hashes, a storage with renamed or moved files or files not downloaded (the part file), and
// every piece whose files cannot be read whole (missing, short, unreadable): the plain back end
// then reports the same error as always, which decides how the torrent goes on. Calls that close,
// move, remove or re-check a storage wait until its pieces on the hashing threads are done.
#pragma once

#include <memory>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>

namespace libtorrent {
struct counters;
struct settings_interface;
}  // namespace libtorrent

namespace launcher {

// A constructor for libtorrent's session_params::disk_io_constructor.
[[nodiscard]] std::unique_ptr<libtorrent::disk_interface> make_hashing_disk_io(
    libtorrent::io_context& context, libtorrent::settings_interface const& settings, libtorrent::counters& counters);

}  // namespace launcher
