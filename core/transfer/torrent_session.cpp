#include "transfer/torrent_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "log/log_file.h"
#include "platform/fault_handler.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "transfer/hashing_disk_io.h"
#include "transfer/torrent_check.h"
#include "transfer/torrent_fit.h"
#include "transfer/torrent_links.h"
#include "util/text.h"
#include "version/launcher_version.h"

namespace lt = libtorrent;

namespace launcher {

namespace {

// Seconds the session's goodbye to its trackers may take after the session was closed. It runs
// on a background thread; only the process's exit waits for it.
constexpr int stop_tracker_seconds = 2;

// Ends closed sessions away from the GUI thread. libtorrent's session_proxy blocks in its
// destructor until the network thread has said goodbye to the trackers; that wait runs here.
// The process's exit joins whatever is still running.
class session_reaper {
 public:
  void add(lt::session_proxy proxy) {
    std::lock_guard<std::mutex> lock(mutex_);
    join_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Ended through its destructor: libtorrent's move assignment would drop the network thread
    // without joining it.
    auto held = std::make_shared<lt::session_proxy>(std::move(proxy));
    threads_.push_back({std::thread([held = std::move(held), done]() mutable {
                          const platform::thread_fault_stack fault_stack;
                          held.reset();
                          done->store(true);
                        }),
                        done});
  }
  ~session_reaper() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : threads_) {
      if (entry.thread.joinable()) entry.thread.join();
    }
  }

 private:
  struct entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mutex_;
  std::vector<entry> threads_;
};

session_reaper& reaper() {
  static session_reaper instance;
  return instance;
}

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  int parsed = 0;
  if (!parse_int32(widen(value), parsed)) return fallback;
  return parsed;
}

// Alerts the launcher lets libtorrent queue: everything but the debug, progress and log
// categories (the launcher never reads them; the queue drops the oldest when full).
constexpr lt::alert_category_t launcher_alert_mask = lt::alert_category::error | lt::alert_category::peer |
                                                     lt::alert_category::port_mapping | lt::alert_category::storage |
                                                     lt::alert_category::tracker | lt::alert_category::status |
                                                     lt::alert_category::ip_block;

void set_listen_settings(lt::settings_pack& pack, const torrent_session_options& options) {
  const std::string address = options.local_only ? std::string("127.0.0.1") : options.listen_address;
  pack.set_str(lt::settings_pack::listen_interfaces, address + ":" + std::to_string(options.first_port));
  pack.set_int(lt::settings_pack::max_retry_port_bind, options.port_count > 0 ? options.port_count - 1 : 0);
  // Without this libtorrent silently takes a random port when the range is taken.
  pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
}

// libtorrent counts unlimited as 0, the launcher as -1.
int to_library_limit(std::int32_t limit) { return limit > 0 ? limit : 0; }

// The player's limits hold for every peer. libtorrent puts peers on loopback and the local
// networks into a class of their own that the session's limits do not reach; adding the global
// class to every range of the filter puts them under the limits too (they keep the local
// class's other privileges).
void limit_local_peers(lt::session& session) {
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session_handle::global_peer_class_id);
  const lt::ip_filter current = session.get_peer_class_filter();
  lt::ip_filter filter;
  const auto [v4, v6] = current.export_filter();
  for (const auto& range : v4) filter.add_rule(range.first, range.last, range.flags | global);
  for (const auto& range : v6) filter.add_rule(range.first, range.last, range.flags | global);
  session.set_peer_class_filter(filter);
}

}  // namespace

torrent_session_options torrent_session_options::from_environment() {
  torrent_session_options options;
  const int base = env_int("VELQO_TORRENT_PORT_BASE", 0);
  if (base > 0 && base + options.port_count - 1 <= 65535) options.first_port = base;
  const char* local = std::getenv("VELQO_TORRENT_LOCAL");
  options.local_only = local != nullptr && std::string(local) == "1";
  return options;
}

std::int32_t limit_from_kib(std::int32_t kib_per_second) {
  if (kib_per_second <= 0) return -1;
  if (kib_per_second > INT32_MAX / 1024) return INT32_MAX;
  return kib_per_second * 1024;
}

std::wstring torrent_state_text(int state) {
  switch (state) {
    case 0:
      return tr(L"queued");
    case 1:
      return tr(L"checking");
    case 2:
      return tr(L"downloading metadata");
    case 3:
      return tr(L"downloading");
    case 4:
      return tr(L"finished");
    case 5:
      return tr(L"downloaded");
    case 6:
      return tr(L"allocating");
    case 7:
      return tr(L"checking resume data");
    default:
      return L"";
  }
}

struct torrent_session::impl {
  std::unique_ptr<lt::session> session;
  std::optional<lt::torrent_handle> tracked;
};

torrent_session::torrent_session(no_session_tag) {}

torrent_session::torrent_session(std::string user_agent, std::int32_t upload_kib, std::int32_t download_kib,
                                 log_file* log, torrent_session_options options)
    : upload_limit_(limit_from_kib(upload_kib)),
      download_limit_(limit_from_kib(download_kib)),
      user_agent_(std::move(user_agent)),
      log_(log),
      options_(std::move(options)),
      impl_(std::make_unique<impl>()) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 0, 14, 0, 0));
  pack.set_str(lt::settings_pack::user_agent, user_agent_);
  // The launcher never used the DHT; today's libtorrent starts it unless told otherwise.
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_upnp, !options_.local_only);
  pack.set_bool(lt::settings_pack::enable_natpmp, !options_.local_only);
  pack.set_bool(lt::settings_pack::enable_lsd, !options_.local_only);
  // Several peers behind one address (one household, one NAT, or the local swarm of the
  // tests) must be able to reach us; the per-torrent connection limit still holds.
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // The launcher spoke BitTorrent over TCP only (its library had no uTP). uTP's delay-based
  // congestion control also holds a fast link (loopback, a LAN) to a fraction of its speed.
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  pack.set_int(lt::settings_pack::stop_tracker_timeout, stop_tracker_seconds);
  // A full check (a verification, or a download over files already there) hashes on every core,
  // with enough pieces asked for at once (16 MiB) to keep every hashing thread busy.
  pack.set_int(lt::settings_pack::hashing_threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  pack.set_int(lt::settings_pack::checking_mem_usage, 1024);
  pack.set_int(lt::settings_pack::alert_mask, launcher_alert_mask);
  pack.set_int(lt::settings_pack::download_rate_limit, to_library_limit(download_limit_));
  pack.set_int(lt::settings_pack::upload_rate_limit, to_library_limit(upload_limit_));
  // Bandwidth quota is handed out on every tick, and a peer waiting for more than the limit allows
  // gets what it has after twenty ticks: at the default 500 ms a limited download arrives in
  // bursts ten seconds apart. At 100 ms the limit holds within a couple of seconds.
  pack.set_int(lt::settings_pack::tick_interval, 100);
  set_listen_settings(pack, options_);
  try {
    lt::session_params params(std::move(pack));
    // Plain reads and writes (see disk_access); the executable marks the mapped back end would
    // set on the files it creates are set when the torrent's files are closed.
    params.disk_io_constructor = options_.disk == torrent_session_options::disk_access::mapped
                                     ? lt::disk_io_constructor_type(lt::mmap_disk_io_constructor)
                                     : lt::disk_io_constructor_type(make_hashing_disk_io);
    impl_->session = std::make_unique<lt::session>(std::move(params));
    // libtorrent's network thread reads, writes and hashes the files: it gets the fault handler's
    // own stack too, from a task of its event loop.
    boost::asio::post(impl_->session->get_context(), [] { platform::keep_thread_fault_stack(); });
    limit_local_peers(*impl_->session);
  } catch (const std::exception& e) {
    if (log_ != nullptr) log_->write(log_level::error, tr(L"BitTorrent session failed: ") + widen(e.what()));
    impl_->session.reset();
  }
}

torrent_session::~torrent_session() { shutdown(); }

bool torrent_session::has_session() const { return impl_ && impl_->session; }

bool torrent_session::is_listening() const {
  if (!has_session()) return false;
  try {
    return impl_->session->is_listening();
  } catch (const std::exception&) {
    return false;
  }
}

int torrent_session::listen_port() const {
  if (!has_session()) return 0;
  try {
    return impl_->session->is_listening() ? impl_->session->listen_port() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

bool torrent_session::is_tracking() const { return impl_ && impl_->tracked.has_value(); }

bool torrent_session::is_tracked_paused() const {
  if (!is_tracking()) return false;
  try {
    return impl_->tracked->is_valid() && (impl_->tracked->flags() & lt::torrent_flags::paused);
  } catch (const std::exception&) {
    return false;
  }
}

int torrent_session::applied_download_limit() const {
  if (!has_session()) return -1;
  return impl_->session->get_settings().get_int(lt::settings_pack::download_rate_limit);
}

int torrent_session::applied_upload_limit() const {
  if (!has_session()) return -1;
  return impl_->session->get_settings().get_int(lt::settings_pack::upload_rate_limit);
}

bool torrent_session::configure() {
  share_ratio_ = 0;
  if (!has_session()) return false;
  try {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::user_agent, user_agent_);
    pack.set_int(lt::settings_pack::urlseed_wait_retry, 30);
    // Disk cache size: libtorrent 2.0 leaves caching to the operating system; nothing to set.
    pack.set_int(lt::settings_pack::unchoke_slots_limit, 8);
    pack.set_int(lt::settings_pack::download_rate_limit, to_library_limit(download_limit_));
    pack.set_int(lt::settings_pack::upload_rate_limit, to_library_limit(upload_limit_));
    pack.set_int(lt::settings_pack::proxy_type, lt::settings_pack::none);
    pack.set_int(lt::settings_pack::alert_mask, launcher_alert_mask);
    set_listen_settings(pack, options_);
    impl_->session->apply_settings(std::move(pack));
    // A range that was taken when the session started may be free now: try it again.
    if (!impl_->session->is_listening()) impl_->session->reopen_network_sockets();
    return impl_->session->is_listening();
  } catch (const std::exception&) {
    return false;
  }
}

int torrent_session::start(const std::string& torrent_file_path, const std::string& save_directory,
                           const std::wstring& folder_name) {
  if (!configure()) return 1;
  std::ifstream in(platform::stream_path(widen(torrent_file_path)), std::ios::binary);
  if (!in) return 1;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return 1;
  return add_torrent(data, save_directory, folder_name);
}

int torrent_session::start_from_stream(std::istream& stream, const std::string& save_directory,
                                       const std::wstring& folder_name) {
  if (!configure()) return 1;
  std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return 1;
  return add_torrent(data, save_directory, folder_name, true);
}

namespace {

// Reads "<name>.fastresume" in the save directory into `params` when it is present and sound:
// decodable, not the old slot layout (compact allocation, gone from libtorrent), and about this
// torrent. Anything else is ignored and the torrent is checked from scratch.
bool read_sound_resume(const std::filesystem::path& path, const lt::torrent_info& info, lt::add_torrent_params& params) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || data.empty()) return false;
  lt::error_code ec;
  const lt::bdecode_node node = lt::bdecode(lt::span<const char>(data.data(), static_cast<std::ptrdiff_t>(data.size())), ec);
  if (ec || node.type() != lt::bdecode_node::dict_t) return false;
  if (node.dict_find_string_value("allocation") == "compact") return false;
  lt::add_torrent_params resume = lt::read_resume_data(node, ec);
  if (ec) return false;
  const lt::sha1_hash resume_hash = resume.info_hashes.v1;
  if (resume_hash.is_all_zeros() || resume_hash != info.info_hashes().v1) return false;
  params = std::move(resume);
  return true;
}

}  // namespace

int torrent_session::add_torrent(const std::string& torrent_data, const std::string& save_directory,
                                 const std::wstring& folder_name, bool stop_when_checked) {
  try {
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(
        lt::span<const char>(torrent_data.data(), static_cast<std::ptrdiff_t>(torrent_data.size())), ec, lt::from_span);
    if (ec) return 1;
    // The save directory holds the other installed versions too: the torrent may fill its own
    // folder only. Judged on libtorrent's reading of the torrent, before anything is added.
    if (!torrent_fits_folder(*info, folder_name)) return 1;
    // Nor may it send the launcher to hosts it does not download from.
    if (std::string address; !torrent_addresses_allowed(*info, &address)) {
      if (log_ != nullptr) {
        log_->write(log_level::error, wformat(tr(L"Torrent names an address that is not allowed '%hs'").c_str(),
                                              escape_controls(address).c_str()));
      }
      return 1;
    }
    // Paths compare without regard to case on this machine: use the folder as it exists.
    // libtorrent reads paths as UTF-8 on every system.
    const std::string save_path = platform::to_utf8(platform::resolve_path(widen(save_directory)));
    // Checking and repairing go through whatever is on disk: never through a link out of the folder.
    if (std::string link; torrent_passes_link(*info, save_path, &link)) {
      if (log_ != nullptr) {
        log_->write(log_level::error,
                    wformat(tr(L"Torrent path is a link '%ls'").c_str(), escape_controls(platform::from_utf8(link)).c_str()));
      }
      return 1;
    }
    // Nor through a file that is linked from elsewhere as well: it gets a copy of its own first.
    if (std::string shared; !unshare_torrent_files(*info, save_path, &shared)) {
      if (log_ != nullptr) {
        log_->write(log_level::error, wformat(tr(L"Torrent file is linked from elsewhere '%ls'").c_str(),
                                              escape_controls(platform::from_utf8(shared)).c_str()));
      }
      return 1;
    }

    lt::add_torrent_params params;
    const std::filesystem::path resume_path =
        platform::stream_path(platform::join_path(widen(save_directory), widen(info->name() + ".fastresume")));
    if (!read_sound_resume(resume_path, *info, params)) params = lt::add_torrent_params();
    params.ti = info;
    params.save_path = save_path;
    params.storage_mode = lt::storage_mode_sparse;
    // Both are set by default (and may come from resume data): a paused or queue-managed torrent
    // would not download until libtorrent decided so.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    params.flags |= lt::torrent_flags::duplicate_is_error;
    if (stop_when_checked) params.flags |= lt::torrent_flags::stop_when_ready;

    lt::torrent_handle handle = impl_->session->add_torrent(std::move(params), ec);
    if (ec || !handle.is_valid()) return 1;
    if (!impl_->tracked) impl_->tracked = handle;
    handle.set_max_connections(60);
    handle.set_max_uploads(-1);
    handle.force_reannounce();
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

bool torrent_session::poll(float& progress, std::int32_t& download_rate, std::wstring& state_text,
                           float& total_size) {
  bool ok = is_listening();
  if (!impl_ || !impl_->tracked) return ok;
  try {
    lt::torrent_handle& handle = *impl_->tracked;
    if (!handle.is_valid()) {
      impl_->tracked.reset();
      return false;
    }
    const lt::torrent_status status = handle.status();
    progress = status.progress;
    download_rate = status.download_rate;
    total_size = static_cast<float>(status.total_wanted);
    state_text = torrent_state_text(static_cast<int>(status.state));
    // A file that cannot be written (a full disk, a name taken by something else) pauses the
    // torrent with an error; resuming it would only repeat the error for ever, so the download
    // has failed.
    if (status.errc) return false;
    if (status.flags & lt::torrent_flags::paused) handle.resume();
  } catch (const std::exception&) {
    // The handle went away between the check and the call.
    impl_->tracked.reset();
    ok = false;
  }
  return ok;
}

void torrent_session::pause_all() {
  if (!impl_ || !impl_->tracked) return;
  try {
    if (impl_->tracked->is_valid()) impl_->tracked->pause();
  } catch (const std::exception&) {
  }
}

void torrent_session::set_rate_limits(std::int32_t upload_kib, std::int32_t download_kib) {
  upload_limit_ = limit_from_kib(upload_kib);
  download_limit_ = limit_from_kib(download_kib);
  if (!has_session()) return;
  try {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::download_rate_limit, to_library_limit(download_limit_));
    pack.set_int(lt::settings_pack::upload_rate_limit, to_library_limit(upload_limit_));
    impl_->session->apply_settings(std::move(pack));
  } catch (const std::exception&) {
  }
}

namespace {

// How long closing a session waits for libtorrent to close the files of its torrents. The
// caller runs or copies what was downloaded next: a file still open for writing cannot be
// started, and the session's disk threads keep files open until told otherwise.
constexpr std::chrono::milliseconds files_closed_wait{3000};

// Stops every torrent of the session and waits (bounded) until libtorrent reports each one's
// files closed. Paused and no longer queue-managed, a torrent opens no file again.
void close_torrent_files(lt::session& session) {
  std::vector<lt::alert*> alerts;
  session.pop_alerts(&alerts);  // room in the queue for the answers
  std::set<lt::torrent_handle> waiting;
  for (const lt::torrent_handle& handle : session.get_torrents()) {
    try {
      handle.unset_flags(lt::torrent_flags::auto_managed);
      handle.pause();
      // Without metadata a torrent has no storage and nothing open: no answer would come.
      if (!handle.status(lt::torrent_handle::query_torrent_file).has_metadata) continue;
      handle.flush_cache();
      waiting.insert(handle);
    } catch (const std::exception&) {
    }
  }
  const auto until = std::chrono::steady_clock::now() + files_closed_wait;
  while (!waiting.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    if (session.wait_for_alert(std::chrono::duration_cast<lt::time_duration>(until - now)) == nullptr) continue;
    session.pop_alerts(&alerts);
    for (const lt::alert* alert : alerts) {
      if (const auto* flushed = lt::alert_cast<lt::cache_flushed_alert>(alert)) waiting.erase(flushed->handle);
    }
  }
}

}  // namespace

void torrent_session::shutdown() {
  if (!has_session()) return;
  lt::session& session = *impl_->session;
  try {
    close_torrent_files(session);
  } catch (const std::exception&) {
  }
  try {
    if (impl_->tracked && impl_->tracked->is_valid() && impl_->tracked->status().has_metadata) {
      if (options_.disk == torrent_session_options::disk_access::file_calls) {
        if (const auto info = impl_->tracked->torrent_file()) {
          mark_torrent_executables(*info, impl_->tracked->status(lt::torrent_handle::query_save_path).save_path);
        }
      }
      session.remove_torrent(*impl_->tracked);  // keeps the files
    }
  } catch (const std::exception&) {
  }
  try {
    // abort() hands the blocking part of the shutdown (the trackers' "stopped" answers, up to
    // stop_tracker_timeout) to the proxy; the session itself then goes at once.
    lt::session_proxy proxy = session.abort();
    impl_->session.reset();
    reaper().add(std::move(proxy));
  } catch (...) {
    if (log_ != nullptr) log_->write(log_level::error, tr(L"Torrents failed to delete _torrent_session"));
  }
  impl_->session.reset();
  impl_->tracked.reset();
}

std::string launcher_user_agent() {
  std::string agent = "theFenwix Launcher";
  agent += narrow(tr(L" Version - "));
  agent += launcher_version_text();
  return agent;
}

}  // namespace launcher
