#include "transfer/hashing_disk_io.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/storage_defs.hpp>

#include "platform/fault_handler.h"
#include "platform/files.h"

namespace lt = libtorrent;

namespace launcher {

namespace {

// The most a hashing thread reads at once (and holds as its buffer).
constexpr std::int64_t read_bytes = 1 << 20;

// What a hashing thread needs of a storage: its files as the storage names them, and the folder
// they are in. Never changed once made; a storage whose files move or are renamed is no longer
// hashed here.
struct storage_files {
  lt::file_storage files;
  std::string save_path;
};

using hash_handler = std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)>;

struct hash_job {
  std::shared_ptr<const storage_files> storage;
  lt::storage_index_t index;
  std::uint64_t generation = 0;
  lt::piece_index_t piece;
  lt::disk_job_flags_t flags;
  hash_handler handler;
};

// The SHA-1 of a piece read from its files, or nothing when a file of it cannot be read whole.
std::optional<lt::sha1_hash> hash_piece(const storage_files& storage, lt::piece_index_t piece, std::vector<char>& buffer) {
  const lt::file_storage& files = storage.files;
  lt::hasher hash;
  for (const lt::file_slice& slice : files.map_block(piece, 0, files.piece_size(piece))) {
    if (slice.size <= 0) continue;
    if (files.pad_file_at(slice.file_index)) {
      std::memset(buffer.data(), 0, buffer.size());
      for (std::int64_t done = 0; done < slice.size;) {
        const std::int64_t chunk = std::min<std::int64_t>(slice.size - done, static_cast<std::int64_t>(buffer.size()));
        hash.update(buffer.data(), static_cast<int>(chunk));
        done += chunk;
      }
      continue;
    }
    if (files.file_flags(slice.file_index) & lt::file_storage::flag_symlink) return std::nullopt;
    const platform::read_only_file file(files.file_path(slice.file_index, storage.save_path));
    if (!file.is_open()) return std::nullopt;
    for (std::int64_t done = 0; done < slice.size;) {
      const std::int64_t chunk = std::min<std::int64_t>(slice.size - done, static_cast<std::int64_t>(buffer.size()));
      if (file.read_at(static_cast<std::uint64_t>(slice.offset + done), buffer.data(), static_cast<std::size_t>(chunk)) !=
          chunk) {
        return std::nullopt;
      }
      hash.update(buffer.data(), static_cast<int>(chunk));
      done += chunk;
    }
  }
  return hash.final();
}

class hashing_disk_io;

// Lets a task posted to the network thread find the back end while it exists.
struct owner_link {
  std::mutex mutex;
  hashing_disk_io* owner = nullptr;
};

class hashing_disk_io final : public lt::disk_interface {
 public:
  hashing_disk_io(lt::io_context& context, lt::settings_interface const& settings, lt::counters& counters)
      : context_(context),
        settings_(settings),
        plain_(lt::posix_disk_io_constructor(context, settings, counters)),
        link_(std::make_shared<owner_link>()) {
    link_->owner = this;
  }

  ~hashing_disk_io() override {
    stop_threads();
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->owner = nullptr;
  }

  hashing_disk_io(const hashing_disk_io&) = delete;
  hashing_disk_io& operator=(const hashing_disk_io&) = delete;

  lt::storage_holder new_torrent(lt::storage_params const& params, std::shared_ptr<void> const& torrent) override {
    lt::storage_holder plain = plain_->new_torrent(params, torrent);
    const lt::storage_index_t index = plain;
    entry& e = storages_[index];
    e.plain = std::move(plain);
    e.files = std::make_shared<const storage_files>(
        storage_files{params.mapped_files != nullptr ? *params.mapped_files : params.files, params.path});
    e.hashed_here = std::none_of(params.priorities.begin(), params.priorities.end(),
                                 [](lt::download_priority_t p) { return p == lt::dont_download; });
    e.generation = ++generation_;
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override {
    wait_for_pieces(index);
    storages_.erase(index);  // its holder removes it from the plain back end
  }

  void async_read(lt::storage_index_t storage, lt::peer_request const& r,
                  std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                  lt::disk_job_flags_t flags) override {
    plain_->async_read(storage, r, std::move(handler), flags);
  }

  bool async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                   std::shared_ptr<lt::disk_observer> o, std::function<void(lt::storage_error const&)> handler,
                   lt::disk_job_flags_t flags) override {
    return plain_->async_write(storage, r, buf, std::move(o), std::move(handler), flags);
  }

  void async_hash(lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                  lt::disk_job_flags_t flags, hash_handler handler) override {
    const auto found = storages_.find(storage);
    if (found == storages_.end() || !found->second.hashed_here || !v2.empty() || !(flags & lt::disk_interface::v1_hash)) {
      plain_->async_hash(storage, piece, v2, flags, std::move(handler));
      return;
    }
    start_threads();
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        queue_.push_back({found->second.files, storage, found->second.generation, piece, flags, std::move(handler)});
        ++pending_[storage];
        queued = true;
      }
    }
    // After an abort, whatever still comes is the plain back end's.
    if (!queued) {
      plain_->async_hash(storage, piece, v2, flags, std::move(handler));
      return;
    }
    work_.notify_one();
  }

  void async_hash2(lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
                   std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> handler) override {
    plain_->async_hash2(storage, piece, offset, flags, std::move(handler));
  }

  void async_move_storage(lt::storage_index_t storage, std::string p, lt::move_flags_t flags,
                          std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler) override {
    wait_for_pieces(storage);
    hash_no_longer_here(storage);
    plain_->async_move_storage(storage, std::move(p), flags, std::move(handler));
  }

  void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override {
    wait_for_pieces(storage);
    plain_->async_release_files(storage, std::move(handler));
  }

  void async_check_files(lt::storage_index_t storage, lt::add_torrent_params const* resume_data,
                         lt::aux::vector<std::string, lt::file_index_t> links,
                         std::function<void(lt::status_t, lt::storage_error const&)> handler) override {
    wait_for_pieces(storage);
    plain_->async_check_files(storage, resume_data, std::move(links), std::move(handler));
  }

  void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override {
    wait_for_pieces(storage);
    plain_->async_stop_torrent(storage, std::move(handler));
  }

  void async_rename_file(lt::storage_index_t storage, lt::file_index_t index, std::string name,
                         std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler) override {
    wait_for_pieces(storage);
    hash_no_longer_here(storage);
    plain_->async_rename_file(storage, index, std::move(name), std::move(handler));
  }

  void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                          std::function<void(lt::storage_error const&)> handler) override {
    wait_for_pieces(storage);
    plain_->async_delete_files(storage, options, std::move(handler));
  }

  void async_set_file_priority(
      lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
      std::function<void(lt::storage_error const&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler)
      override {
    wait_for_pieces(storage);
    // A file not downloaded keeps its pieces in the part file, which only the plain back end reads.
    if (std::any_of(prio.begin(), prio.end(), [](lt::download_priority_t p) { return p == lt::dont_download; })) {
      hash_no_longer_here(storage);
    }
    plain_->async_set_file_priority(storage, std::move(prio), std::move(handler));
  }

  void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                         std::function<void(lt::piece_index_t)> handler) override {
    plain_->async_clear_piece(storage, index, std::move(handler));
  }

  void update_stats_counters(lt::counters& c) const override { plain_->update_stats_counters(c); }

  std::vector<lt::open_file_state> get_status(lt::storage_index_t storage) const override {
    return plain_->get_status(storage);
  }

  void abort(bool wait) override {
    stop_threads();
    plain_->abort(wait);
  }

  void submit_jobs() override { plain_->submit_jobs(); }

  void settings_updated() override { plain_->settings_updated(); }

 private:
  struct entry {
    lt::storage_holder plain;
    std::shared_ptr<const storage_files> files;
    bool hashed_here = true;
    std::uint64_t generation = 0;
  };

  void hash_no_longer_here(lt::storage_index_t storage) {
    const auto found = storages_.find(storage);
    if (found != storages_.end()) found->second.hashed_here = false;
  }

  // Network thread: starts the hashing threads on the first piece, as many as the session's
  // hashing_threads setting asks. Without any (the system refused a thread, or the back end was
  // aborted), the pieces stay with the plain back end.
  void start_threads() {
    if (!threads_.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    const int count = std::max(1, settings_.get_int(lt::settings_pack::hashing_threads));
    try {
      for (int i = 0; i < count; ++i) threads_.emplace_back([this] { hash_pieces(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) stopping_ = true;
    }
  }

  // Stops and joins the hashing threads; pieces not started are dropped with their handlers
  // (libtorrent drops the handlers of a back end that ends).
  void stop_threads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (const hash_job& job : queue_) finished(job.index);
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

  // Network thread: waits until no piece of the storage is queued or being hashed here. Each
  // one's answer is then posted already, ahead of the answer of the call that waited.
  void wait_for_pieces(lt::storage_index_t storage) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.find(storage) == pending_.end(); });
  }

  // With the mutex held.
  void finished(lt::storage_index_t storage) {
    const auto found = pending_.find(storage);
    if (found != pending_.end() && --found->second <= 0) pending_.erase(found);
  }

  void hash_pieces() {
    const platform::thread_fault_stack fault_stack;
    std::vector<char> buffer(static_cast<std::size_t>(read_bytes));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      hash_job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const lt::storage_index_t storage = job.index;
      std::optional<lt::sha1_hash> hash;
      try {
        hash = hash_piece(*job.storage, job.piece, buffer);
      } catch (const std::exception&) {
        hash.reset();  // out of memory for a path: the plain back end tries
      }
      if (hash) {
        boost::asio::post(context_, [handler = std::move(job.handler), piece = job.piece, hash = *hash] {
          handler(piece, hash, lt::storage_error());
        });
      } else {
        // The plain back end hashes it on the network thread and says what is wrong with it.
        boost::asio::post(context_, [link = link_, job = std::move(job)]() mutable { hash_on_network_thread(link, std::move(job)); });
      }
      lock.lock();
      finished(storage);
      done_.notify_all();
    }
  }

  static void hash_on_network_thread(const std::shared_ptr<owner_link>& link, hash_job job) {
    std::lock_guard<std::mutex> lock(link->mutex);
    hashing_disk_io* self = link->owner;
    if (self == nullptr) return;
    const auto found = self->storages_.find(job.index);
    // The storage was removed meanwhile (its number may be another torrent's now): nobody waits.
    if (found == self->storages_.end() || found->second.generation != job.generation) return;
    self->plain_->async_hash(job.index, job.piece, {}, job.flags, std::move(job.handler));
  }

  lt::io_context& context_;
  lt::settings_interface const& settings_;
  // Declared before the storages: their holders remove them from it.
  std::unique_ptr<lt::disk_interface> plain_;
  std::map<lt::storage_index_t, entry> storages_;  // network thread only
  std::uint64_t generation_ = 0;
  std::shared_ptr<owner_link> link_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<hash_job> queue_;
  std::map<lt::storage_index_t, int> pending_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // network thread only
};

}  // namespace

std::unique_ptr<lt::disk_interface> make_hashing_disk_io(lt::io_context& context, lt::settings_interface const& settings,
                                                         lt::counters& counters) {
  return std::make_unique<hashing_disk_io>(context, settings, counters);
}

}  // namespace launcher
