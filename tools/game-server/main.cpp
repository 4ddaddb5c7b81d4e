// velqo-game-server: a substitute game server for tests and the demo. HTTPS on 127.0.0.1 with
// a certificate from an authority it makes itself, the launcher's JSON interface driven by a
// catalogue file, static files from a root folder, faults on request, and a log of every request.
#include <fcntl.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "certificates.h"

namespace game_server {
namespace {

const char usage_text[] =
    "usage: velqo-game-server --catalogue FILE --port-file FILE [options]\n"
    "\n"
    "Serves the launcher's JSON interface and static files on 127.0.0.1 until SIGTERM.\n"
    "\n"
    "  --catalogue FILE     applications, versions, patches, file checks and faults (JSON;\n"
    "                       see README.md); SIGHUP or POST /control/reload reads it again\n"
    "  --port-file FILE     written once both listeners are bound:\n"
    "                       {\"https_port\":N,\"http_port\":M,\"pid\":P}\n"
    "  --root DIR           folder of the static files (default: the current folder)\n"
    "  --ca-out FILE        where to write the PEM certificate of the authority made at start\n"
    "                       (point VELQO_CA_FILE at it)\n"
    "  --request-log FILE   one line per request served: METHOD<TAB>PATH<TAB>QUERY (raw)\n"
    "  --https-port N       HTTPS port (default 0: any free port)\n"
    "  --http-port N        plain HTTP port for the launcher page (default 0: any free port)\n"
    "  --cert-names LIST    names in the server certificate (default 127.0.0.1,localhost)\n"
    "  --host NAME          the host of the addresses the server hands out (default 127.0.0.1)\n"
    "  --help               this text\n"
    "\n"
    "Faults (catalogue \"faults\" or POST /control/fault), by method name (or method:appname)\n"
    "or file path:\n"
    "  refuse, status, not_json, raw, reply, merge, wrong_type, out_of_range, slow, broken,\n"
    "  stall (never answers), endless (a body without end, optionally a drip), redirect (to\n"
    "  \"location\"), status without a body (\"body\": false);\n"
    "  for files also truncated (\"after_bytes\" of the file without a length), \"ranges\",\n"
    "  \"if_range\" or \"etag\" false, \"range_start\": N, \"body_from\": PATH (another file's bytes);\n"
    "  \"delay_ms\" with any of them; see README.md. POST /control/sent: the body bytes that\n"
    "  went out in the latest streamed reply to each target.\n";

struct options {
  std::string catalogue_path;
  std::string port_file;
  std::string root = ".";
  std::string ca_out;
  std::string request_log;
  int https_port = 0;
  int http_port = 0;
  std::vector<std::string> cert_names{"127.0.0.1", "localhost"};
  // A client that checks a certificate by its names only (not by an address) needs a name here.
  std::string host = "127.0.0.1";
};

std::atomic<bool> stopping{false};

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool parse_options(int argc, char** argv, options& opts, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    try {
      if (arg == "--catalogue") {
        opts.catalogue_path = value;
      } else if (arg == "--port-file") {
        opts.port_file = value;
      } else if (arg == "--root") {
        opts.root = value;
      } else if (arg == "--ca-out") {
        opts.ca_out = value;
      } else if (arg == "--request-log") {
        opts.request_log = value;
      } else if (arg == "--https-port") {
        opts.https_port = std::stoi(value);
      } else if (arg == "--http-port") {
        opts.http_port = std::stoi(value);
      } else if (arg == "--cert-names") {
        opts.cert_names = split_list(value);
      } else if (arg == "--host") {
        opts.host = value;
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return !opts.catalogue_path.empty() && !opts.port_file.empty();
}

// Written next to the target and renamed, so that a reader never sees half a file.
bool write_file_atomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

class request_log {
 public:
  explicit request_log(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
  }
  ~request_log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  request_log(const request_log&) = delete;
  request_log& operator=(const request_log&) = delete;
  [[nodiscard]] bool ok(const std::string& path) const { return path.empty() || file_ != nullptr; }

  // Written before the reply goes out, so that a client that has its reply finds the line.
  void write(const std::string& method, const std::string& path, const std::string& query) {
    if (file_ == nullptr) return;
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%s\t%s\t%s\n", method.c_str(), path.c_str(), query.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

std::string html_page(int status) {
  const char* reason = status == 404   ? "Not Found"
                       : status == 416 ? "Range Not Satisfiable"
                       : status == 500 ? "Internal Server Error"
                                       : "Error";
  const std::string title = std::to_string(status) + " " + reason;
  return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1><p>The substitute game server was asked to fail.</p></body></html>\n";
}

// A strong validator of a file's version: its inode, size and modification time in nanoseconds.
std::string file_etag(const struct stat& st) {
  char text[96];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%09ld\"", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  return text;
}

// An HTTP date ("Tue, 15 Nov 1994 08:12:31 GMT").
std::string http_date(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

std::string content_type_of(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".torrent") return "application/x-bittorrent";
  if (ext == ".php" || ext == ".htm" || ext == ".html") return "text/html";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".json") return "application/json";
  if (ext == ".txt" || path.ends_with("/manifest")) return "text/plain";
  return "application/octet-stream";
}

// What goes out as the body: a text, or a file read piece by piece.
struct body_source {
  std::string text;
  int fd = -1;
  std::size_t size = 0;
  ~body_source() {
    if (fd >= 0) ::close(fd);
  }
};

// Body bytes that went out in the latest streamed reply to each target (a method name or a file
// path), so that a test can tell how much of an endless body a client took before it hung up.
class sent_counters {
 public:
  std::shared_ptr<std::atomic<std::uint64_t>> start(const std::string& target) {
    std::lock_guard lock(mutex_);
    auto& counter = counters_[target];
    counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    return counter;
  }
  Json::Value snapshot() {
    std::lock_guard lock(mutex_);
    Json::Value out(Json::objectValue);
    for (const auto& [target, counter] : counters_) out[target] = Json::UInt64(counter->load());
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> counters_;
};

// A body that never ends ("endless" fault): the text, then the filler byte for ever, sent in
// chunks until the client hangs up, the server stops, or max_bytes (a bound for a client that
// keeps reading) have gone out; with bytes_per_second, a drip at that rate.
void send_endless_body(httplib::Response& res, const Json::Value& fault,
                       std::shared_ptr<std::atomic<std::uint64_t>> sent) {
  const std::string prefix = fault.get("text", "{\"err\":0,\"package\":{\"pad\":\"").asString();
  const std::string filler_text = fault.get("filler", "a").asString();
  const char filler = filler_text.empty() ? 'a' : filler_text.front();
  const auto max_bytes =
      static_cast<std::uint64_t>(std::max<Json::Int64>(1, fault.get("max_bytes", Json::Int64(64) << 20).asInt64()));
  const long long rate = std::max<long long>(0, fault.get("bytes_per_second", 0).asInt64());
  const std::size_t chunk_size = rate > 0 ? static_cast<std::size_t>(std::max<long long>(1, rate / 20)) : 64 * 1024;
  res.set_chunked_content_provider("application/json", [prefix, filler, max_bytes, rate, chunk_size, sent](
                                                           std::size_t offset, httplib::DataSink& sink) {
    if (stopping || offset >= max_bytes) return false;
    std::string chunk = offset < prefix.size() ? prefix.substr(offset, chunk_size) : std::string();
    chunk.resize(chunk_size, filler);
    // Counted before the write: a client that hangs up once it has the chunk's data makes the
    // chunk's closing line fail, and the data it read must still count as sent.
    *sent += chunk.size();
    if (!sink.write(chunk.data(), chunk.size())) return false;
    if (rate > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(chunk.size()) * 1000000 / rate));
    }
    return true;
  });
}

// Sends the body, slowly ("slow" fault) or cut off after some bytes ("broken" fault) when asked.
void send_body(httplib::Response& res, std::shared_ptr<body_source> source, const std::string& content_type,
               const Json::Value& fault, std::shared_ptr<std::atomic<std::uint64_t>> sent) {
  const std::string kind = fault.isObject() ? fault.get("kind", "").asString() : std::string();
  const long long rate = kind == "slow" ? std::max<long long>(1, fault.get("bytes_per_second", 1000).asInt64()) : 0;
  const long long break_after = kind == "broken" ? std::max<long long>(0, fault.get("after_bytes", 0).asInt64()) : -1;
  if (rate == 0 && break_after < 0 && source->fd < 0) {
    res.set_content(source->text, content_type.c_str());
    return;
  }
  res.set_content_provider(
      source->size, content_type,
      [source, rate, break_after, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (stopping) return false;
        if (break_after >= 0 && offset >= static_cast<std::size_t>(break_after)) return false;
        std::size_t chunk = std::min<std::size_t>(length, 256 * 1024);
        if (rate > 0) chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(std::max<long long>(1, rate / 20)));
        if (break_after >= 0) chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(break_after) - offset);
        if (chunk == 0) return false;
        bool written = false;
        if (source->fd >= 0) {
          std::vector<char> buffer(chunk);
          const ssize_t got = ::pread(source->fd, buffer.data(), chunk, static_cast<off_t>(offset));
          if (got <= 0) return false;
          chunk = static_cast<std::size_t>(got);
          written = sink.write(buffer.data(), chunk);
        } else {
          written = sink.write(source->text.data() + offset, chunk);
        }
        if (written) *sent += chunk;
        if (rate > 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(chunk) * 1000000 / rate));
        }
        return written;
      });
}

// Every "/"-separated component is a name: not empty, "." or "..".
bool plain_components(const std::string& path) {
  std::stringstream in(path);
  std::string component;
  bool any = false;
  while (std::getline(in, component, '/')) {
    if (component.empty() || component == "." || component == "..") return false;
    any = true;
  }
  return any && path.back() != '/';
}

// "/json/rgc-01-00/sid/" session "/VelqoLauncher/" method, with an optional "/" at the end.
bool split_json_path(const std::string& path, std::string& session, std::string& method) {
  static const std::string prefix = "/json/rgc-01-00/sid/";
  static const std::string middle = "/VelqoLauncher/";
  if (path.rfind(prefix, 0) != 0) return false;
  const auto session_end = path.find('/', prefix.size());
  if (session_end == std::string::npos || path.compare(session_end, middle.size(), middle) != 0) return false;
  session = path.substr(prefix.size(), session_end - prefix.size());
  method = path.substr(session_end + middle.size());
  if (!method.empty() && method.back() == '/') method.pop_back();
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

class game_server_app {
 public:
  game_server_app(options opts, catalogue& cat, request_log& log) : opts_(std::move(opts)), cat_(cat), log_(log) {}

  void set_bases(int https_port, int http_port) {
    bases_.https_base = "https://" + opts_.host + ":" + std::to_string(https_port);
    bases_.http_base = "http://" + opts_.host + ":" + std::to_string(http_port);
  }

  void install(httplib::Server& server) {
    server.set_write_timeout(120, 0);
    server.set_payload_max_length(64 * 1024 * 1024);
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle_get(req, res); });
    server.Post("/control/.*", [this](const httplib::Request& req, httplib::Response& res) { handle_control(req, res); });
  }

 private:
  void handle_get(const httplib::Request& req, httplib::Response& res) {
    std::string raw_path = req.path;
    std::string raw_query;
    if (!req.target.empty()) {
      const auto mark = req.target.find('?');
      raw_path = req.target.substr(0, mark);
      if (mark != std::string::npos) raw_query = req.target.substr(mark + 1);
    }
    log_.write(req.method, raw_path, raw_query);

    std::string session;
    std::string method;
    if (split_json_path(req.path, session, method)) {
      handle_json(session, method, req, res);
    } else {
      handle_file(req, res);
    }
  }

  // The faults that answer alike whatever was asked: a delay, a stall, a redirect, an error
  // page, an endless body. True when the reply is settled.
  bool answer_common_fault(const std::string& target, const Json::Value& fault, httplib::Response& res) {
    apply_delay(fault);
    const std::string kind = fault.isObject() ? fault.get("kind", "").asString() : std::string();
    if (kind == "stall") {
      // Accepted and read, never answered: the reply waits until the server stops.
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.status = 503;
      return true;
    }
    if (kind == "redirect") {
      res.status = fault.get("status", 302).asInt();
      res.set_header("Location", resolve_url(fault.get("location", "").asString(), bases_));
      res.set_content("<html><body>Moved</body></html>\n", "text/html");
      return true;
    }
    if (kind == "status") {
      not_found_or(res, fault.get("status", 500).asInt());
      if (!fault.get("body", true).asBool()) res.body.clear();
      return true;
    }
    if (kind == "endless") {
      send_endless_body(res, fault, sent_.start(target));
      return true;
    }
    return false;
  }

  void handle_json(const std::string& session, const std::string& method, const httplib::Request& req,
                   httplib::Response& res) {
    // A fault for the method and the application asked about ("initialise:Fenwix") comes before
    // one for the method alone.
    const std::string application = req.has_param("appname") ? req.get_param_value("appname") : std::string();
    Json::Value fault = application.empty() ? Json::Value() : cat_.take_fault(method + ":" + application);
    if (fault.isNull()) fault = cat_.take_fault(method);
    if (answer_common_fault(method, fault, res)) return;
    const std::string kind = fault.isObject() ? fault.get("kind", "").asString() : std::string();
    auto source = std::make_shared<body_source>();
    if (kind == "not_json") {
      source->text = "<html><body>Service temporarily unavailable</body></html>\n";
    } else if (kind == "raw") {
      source->text = fault.get("text", "").asString();
    } else {
      Json::Value reply;
      if (kind == "refuse") {
        reply = Json::Value(Json::objectValue);
        reply["err"] = fault.get("err", 3);
      } else if (kind == "reply") {
        reply = fault["body"];
      } else {
        reply = cat_.answer(method, session, req.params, bases_);
        if (kind == "merge" && fault["package"].isObject()) {
          for (const auto& name : fault["package"].getMemberNames()) reply["package"][name] = fault["package"][name];
        } else if (kind == "wrong_type") {
          const std::string member = fault.get("member", "size").asString();
          Json::Value& value = reply["package"][member];
          value = value.isString() ? Json::Value(12345) : Json::Value(Json::writeString(Json::StreamWriterBuilder(), value));
        } else if (kind == "out_of_range") {
          // Past what the launcher reads for that member: 32 bits for a version, 63 for a size.
          const std::string member = fault.get("member", "size").asString();
          reply["package"][member] = member == "size" ? Json::Value(Json::UInt64(18446744073709551615ULL))
                                                      : Json::Value(Json::Int64(3000000000LL));
        }
      }
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      source->text = Json::writeString(writer, reply);
    }
    source->size = source->text.size();
    send_body(res, source, kind == "not_json" ? "text/html" : "application/json", fault, sent_.start(method));
  }

  void handle_file(const httplib::Request& req, httplib::Response& res) {
    const Json::Value fault = cat_.take_fault(req.path);
    if (answer_common_fault(req.path, fault, res)) return;
    const std::string kind = fault.isObject() ? fault.get("kind", "").asString() : std::string();
    if (kind == "not_json" || kind == "raw") {
      auto source = std::make_shared<body_source>();
      source->text = kind == "raw" ? fault.get("text", "").asString() : "not what was asked for\n";
      source->size = source->text.size();
      send_body(res, source, "text/plain", fault, sent_.start(req.path));
      return;
    }
    // Only plain names below the root: nothing that climbs out of it (a name like "..torrent"
    // is plain).
    const std::string& path = req.path;
    if (path.empty() || path.front() != '/' || !plain_components(path.substr(1)) ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
      not_found_or(res, 404);
      return;
    }
    const std::string file = opts_.root + path;
    auto source = std::make_shared<body_source>();
    source->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (source->fd < 0 || ::fstat(source->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      not_found_or(res, 404);
      return;
    }
    source->size = static_cast<std::size_t>(st.st_size);
    // Validators of the file, so that a client can resume it only while it is the same file:
    // a range asked for with an If-Range that names another version gets the whole file, and
    // so does every range when the fault says "ranges": false (a server that ignores them).
    // Faults of servers that get ranges wrong: "if_range": false serves the range whatever
    // version If-Range names, "range_start": N serves a range from byte N whatever was asked,
    // "etag": false sends no ETag (Last-Modified only).
    const auto switched_off = [&fault](const char* name) {
      return fault.isObject() && fault.isMember(name) && !fault[name].asBool();
    };
    const std::string etag = file_etag(st);
    const std::string modified = http_date(st.st_mtime);
    if (!switched_off("etag")) res.set_header("ETag", etag);
    res.set_header("Last-Modified", modified);
    const std::string if_range = switched_off("if_range") ? std::string() : req.get_header_value("If-Range");
    // The request is the library's own object, handed over read-only: its parsed ranges are
    // changed in place.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    if (switched_off("ranges") || (!if_range.empty() && if_range != etag && if_range != modified)) {
      // Without ranges the whole body goes out with status 200.
      ranges.clear();
      res.status = 200;
    } else if (ranges.size() == 1 && fault.isObject() && fault.isMember("range_start")) {
      ranges[0] = {fault["range_start"].asInt64(), -1};
    }
    // A range that starts at or past the end (the file became shorter than what the client
    // has) cannot be given: 416 with the file's length and an HTML page.
    if (ranges.size() == 1 && ranges[0].first >= 0 && static_cast<std::uint64_t>(ranges[0].first) >= source->size) {
      ranges.clear();
      not_found_or(res, 416);
      res.set_header("Content-Range", "bytes */" + std::to_string(source->size));
      return;
    }
    // A server that lies about its bytes: "body_from": PATH sends that file's bytes (a range of
    // them for a range) under this file's name, length and validators.
    if (fault.isObject() && fault.isMember("body_from")) {
      const std::string other = fault["body_from"].asString();
      const int fd = plain_components(other.substr(other.empty() ? 0 : 1))
                         ? ::open((opts_.root + other).c_str(), O_RDONLY | O_CLOEXEC)
                         : -1;
      if (fd >= 0) {
        ::close(source->fd);
        source->fd = fd;
      }
    }
    // "truncated": the first after_bytes bytes of the file as a whole reply that does not say its
    // length (chunked) and ends properly: a cut the transfer itself cannot see.
    if (kind == "truncated") {
      ranges.clear();
      res.status = 200;
      const auto limit = std::min<std::uint64_t>(source->size, fault.get("after_bytes", 0).asUInt64());
      auto sent = sent_.start(path);
      res.set_chunked_content_provider(content_type_of(path), [source, limit, sent](std::size_t offset,
                                                                                     httplib::DataSink& sink) {
        if (stopping) return false;
        if (offset >= limit) {
          sink.done();
          return true;
        }
        std::vector<char> buffer(std::min<std::uint64_t>(256 * 1024, limit - offset));
        const ssize_t got = ::pread(source->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got <= 0) return false;
        *sent += static_cast<std::uint64_t>(got);
        return sink.write(buffer.data(), static_cast<std::size_t>(got));
      });
      return;
    }
    send_body(res, source, content_type_of(path), fault, sent_.start(path));
  }

  static void not_found_or(httplib::Response& res, int status) {
    res.status = status;
    res.set_content(html_page(status), "text/html");
  }

  static void apply_delay(const Json::Value& fault) {
    if (!fault.isObject() || !fault.isMember("delay_ms")) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault["delay_ms"].asInt64());
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void handle_control(const httplib::Request& req, httplib::Response& res) {
    std::string error;
    bool ok = true;
    Json::Value sent;
    if (req.path == "/control/reload") {
      ok = cat_.load_file(opts_.catalogue_path, error);
    } else if (req.path == "/control/catalogue") {
      ok = cat_.load_text(req.body, error);
    } else if (req.path == "/control/clear-faults") {
      cat_.clear_faults();
    } else if (req.path == "/control/sent") {
      sent = sent_.snapshot();
    } else if (req.path == "/control/fault") {
      Json::Value body;
      Json::CharReaderBuilder builder;
      const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      ok = reader->parse(req.body.data(), req.body.data() + req.body.size(), &body, &error) && body.isObject() &&
           body["target"].isString();
      if (ok) {
        cat_.set_fault(body["target"].asString(), body["fault"]);
      } else if (error.empty()) {
        error = "expected {\"target\": ..., \"fault\": {...}}";
      }
    } else {
      ok = false;
      error = "unknown control " + req.path;
    }
    Json::Value reply(Json::objectValue);
    reply["ok"] = ok;
    if (!ok) reply["error"] = error;
    if (!sent.isNull()) reply["sent"] = sent;
    res.status = ok ? 200 : 400;
    res.set_content(Json::writeString(Json::StreamWriterBuilder(), reply), "application/json");
  }

  options opts_;
  catalogue& cat_;
  request_log& log_;
  server_bases bases_;
  sent_counters sent_;
};

int run(int argc, char** argv) {
  options opts;
  bool help = false;
  if (!parse_options(argc, argv, opts, help)) {
    std::cerr << usage_text;
    return 2;
  }
  if (help) {
    std::cout << usage_text;
    return 0;
  }

  // Signals are taken by the main thread alone; the listener threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  catalogue cat;
  std::string error;
  if (!cat.load_file(opts.catalogue_path, error)) {
    std::cerr << "velqo-game-server: catalogue: " << error << '\n';
    return 1;
  }
  request_log log(opts.request_log);
  if (!log.ok(opts.request_log)) {
    std::cerr << "velqo-game-server: cannot open " << opts.request_log << '\n';
    return 1;
  }

  certificate_set certs;
  if (!make_certificates(opts.cert_names, certs, error)) {
    std::cerr << "velqo-game-server: " << error << '\n';
    return 1;
  }
  if (!opts.ca_out.empty() && !write_file_atomically(opts.ca_out, to_pem(certs.ca_cert))) {
    std::cerr << "velqo-game-server: cannot write " << opts.ca_out << '\n';
    return 1;
  }

  httplib::SSLServer https(certs.leaf_cert, certs.leaf_key);
  httplib::Server http;
  if (!https.is_valid()) {
    std::cerr << "velqo-game-server: TLS set-up failed\n";
    return 1;
  }
  game_server_app app(opts, cat, log);
  app.install(https);
  app.install(http);
  // A reply's headers and body go out as separate writes; without this the body waits for the
  // client's delayed acknowledgement (about 40 ms a request), as no production server would.
  https.set_tcp_nodelay(true);
  http.set_tcp_nodelay(true);

  const int https_port =
      opts.https_port == 0 ? https.bind_to_any_port("127.0.0.1") : (https.bind_to_port("127.0.0.1", opts.https_port) ? opts.https_port : -1);
  const int http_port =
      opts.http_port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", opts.http_port) ? opts.http_port : -1);
  if (https_port <= 0 || http_port <= 0) {
    std::cerr << "velqo-game-server: cannot bind to 127.0.0.1\n";
    return 1;
  }
  app.set_bases(https_port, http_port);

  std::thread https_thread([&] { https.listen_after_bind(); });
  std::thread http_thread([&] { http.listen_after_bind(); });

  const std::string ports = "{\"https_port\":" + std::to_string(https_port) + ",\"http_port\":" +
                            std::to_string(http_port) + ",\"pid\":" + std::to_string(::getpid()) + "}\n";
  if (!write_file_atomically(opts.port_file, ports)) {
    std::cerr << "velqo-game-server: cannot write " << opts.port_file << '\n';
    stopping = true;
  }
  const int exit_code = stopping ? 1 : 0;

  while (!stopping) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number == SIGHUP) {
      if (!cat.load_file(opts.catalogue_path, error)) std::cerr << "velqo-game-server: catalogue: " << error << '\n';
      continue;
    }
    stopping = true;
  }
  https.stop();
  http.stop();
  // Connections kept alive by clients would hold the listener threads for their idle
  // timeout; everything worth keeping (request log, port file) is already on disk.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace
}  // namespace game_server

int main(int argc, char** argv) { return game_server::run(argc, argv); }
