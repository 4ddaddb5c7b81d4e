// velqo-seeder: seeds torrents from their content folders so that tests and the demo have a
// real swarm on loopback. Runs until SIGTERM or SIGINT.
//
//   velqo-seeder [--listen ADDRESS:PORT] [--port-file FILE] [--upload-limit BYTES_PER_SECOND]
//                [--stats-file FILE] [--super-seed] TORRENT SAVE_FOLDER [TORRENT SAVE_FOLDER ...]
//
// --upload-limit holds the whole session's upload to that rate (default: unlimited), so that a
// download from this swarm lasts long enough to watch its progress (the demo, the e2e tests).
// --stats-file: what the seeder has sent so far, rewritten while it runs and once more when it
// stops: "uploaded_payload BYTES" (pieces) and "uploaded_total BYTES" (with the protocol's own),
// one a line, over all its torrents (the swarm benchmark's measure of the publisher's cost).
// --super-seed: offers each peer only pieces no other peer was given yet, so that the peers pass
// them on instead of asking the seeder for them again (a publisher's choice, not a player's).
//
// SAVE_FOLDER holds the torrent's content (the file, or the folder named like the torrent).
// Once listening, and once every torrent had its first answer from its tracker (or 10 s have
// passed), the port is printed ("velqo-seeder: listening on ADDRESS:PORT") and written to
// FILE, so a starter knows the seeder can be found.
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace lt = libtorrent;

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

int usage() {
  std::cerr << "usage: velqo-seeder [--listen ADDRESS:PORT] [--port-file FILE] [--upload-limit BYTES_PER_SECOND]"
               " [--stats-file FILE] [--super-seed] TORRENT SAVE_FOLDER [TORRENT SAVE_FOLDER ...]\n";
  return 2;
}

// Written whole under another name first, so a reader never sees half a file.
bool write_whole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

struct upload_totals {
  std::int64_t payload = 0;
  std::int64_t total = 0;
  bool operator!=(const upload_totals& other) const { return payload != other.payload || total != other.total; }
};

upload_totals uploaded(const lt::session& session) {
  upload_totals sum;
  for (const lt::torrent_handle& handle : session.get_torrents()) {
    const lt::torrent_status status = handle.status(lt::status_flags_t{});
    sum.payload += status.total_payload_upload;
    sum.total += status.total_upload;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  std::string port_file;
  std::string stats_file;
  bool super_seed = false;
  int upload_limit = 0;
  std::vector<std::pair<std::string, std::string>> torrents;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (arg == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (arg == "--stats-file" && i + 1 < argc) {
      stats_file = argv[++i];
    } else if (arg == "--super-seed") {
      super_seed = true;
    } else if (arg == "--upload-limit" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 0 || value > 2147483647L) return usage();
      upload_limit = static_cast<int>(value);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (i + 1 < argc) {
      torrents.emplace_back(arg, argv[i + 1]);
      ++i;
    } else {
      return usage();
    }
  }
  if (torrents.empty()) return usage();

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  try {
    lt::settings_pack pack = lt::high_performance_seed();
    pack.set_str(lt::settings_pack::listen_interfaces, listen);
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    // All peers of a local swarm share 127.0.0.1.
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    pack.set_int(lt::settings_pack::upload_rate_limit, upload_limit);  // 0: unlimited
    pack.set_int(lt::settings_pack::alert_mask,
                 lt::alert_category::error | lt::alert_category::status | lt::alert_category::tracker);
    lt::session session(lt::session_params(std::move(pack)));
    if (upload_limit > 0) {
      // Peers on loopback and local networks are in libtorrent's local class, which the session
      // limit does not reach: the local swarm's peers are all there.
      lt::peer_class_info local = session.get_peer_class(lt::session::local_peer_class_id);
      local.upload_limit = upload_limit;
      session.set_peer_class(lt::session::local_peer_class_id, local);
    }

    std::set<lt::torrent_handle> waiting_for_tracker;
    for (const auto& [torrent, folder] : torrents) {
      lt::add_torrent_params params;
      auto info = std::make_shared<lt::torrent_info>(torrent);
      const bool has_trackers = !info->trackers().empty();
      params.ti = std::move(info);
      params.save_path = folder;
      params.flags |= lt::torrent_flags::seed_mode;
      if (super_seed) params.flags |= lt::torrent_flags::super_seeding;
      params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
      const lt::torrent_handle handle = session.add_torrent(std::move(params));
      if (has_trackers) waiting_for_tracker.insert(handle);
    }

    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool announced_ready = false;
    upload_totals written{-1, -1};
    const auto report = [&] {
      if (stats_file.empty()) return;
      const upload_totals now = uploaded(session);
      if (now != written && write_whole(stats_file, "uploaded_payload " + std::to_string(now.payload) + "\nuploaded_total " +
                                                          std::to_string(now.total) + "\n")) written = now;
    };
    while (stop_requested == 0) {
      report();
      session.wait_for_alert(std::chrono::milliseconds(200));
      std::vector<lt::alert*> alerts;
      session.pop_alerts(&alerts);
      for (lt::alert* a : alerts) {
        if (auto* reply = lt::alert_cast<lt::tracker_reply_alert>(a)) {
          waiting_for_tracker.erase(reply->handle);
        } else if (auto* failed = lt::alert_cast<lt::tracker_error_alert>(a)) {
          std::cerr << "velqo-seeder: " << failed->message() << "\n";
          waiting_for_tracker.erase(failed->handle);
        } else if (auto* error = lt::alert_cast<lt::torrent_error_alert>(a)) {
          std::cerr << "velqo-seeder: " << error->message() << "\n";
        } else if (auto* listen_error = lt::alert_cast<lt::listen_failed_alert>(a)) {
          std::cerr << "velqo-seeder: " << listen_error->message() << "\n";
        }
      }
      if (!announced_ready && session.is_listening() &&
          (waiting_for_tracker.empty() || std::chrono::steady_clock::now() > ready_by)) {
        const int port = session.listen_port();
        std::cout << "velqo-seeder: listening on " << listen.substr(0, listen.rfind(':')) << ":" << port << std::endl;
        if (!port_file.empty() && !write_whole(port_file, std::to_string(port) + "\n")) {
          std::cerr << "velqo-seeder: cannot write " << port_file << "\n";
          return 1;
        }
        announced_ready = true;
      }
      if (!announced_ready && !session.is_listening() && std::chrono::steady_clock::now() > ready_by) {
        std::cerr << "velqo-seeder: cannot listen on " << listen << "\n";
        return 1;
      }
    }
    report();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "velqo-seeder: " << e.what() << "\n";
    return 1;
  }
}
