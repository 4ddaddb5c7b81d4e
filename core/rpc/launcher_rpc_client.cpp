#include "rpc/launcher_rpc_client.h"

#include <libtorrent/torrent_info.hpp>

#include <limits>

#include "app/application_core.h"
#include "app/log_file.h"
#include "app/seams.h"
#include "rpc/early_connection.h"
#include "util/text.h"

namespace launcher {

namespace {

// A member of a reply; null when the value is no object or lacks the member, which then reads
// as 0 or empty text.
const Json::Value& member(const Json::Value& value, const char* name) {
  static const Json::Value null_value;
  if (!value.isObject()) return null_value;
  const Json::Value* found = value.find(name, name + std::char_traits<char>::length(name));
  return found != nullptr ? *found : null_value;
}

// JsonCpp's integer reading (null 0, boolean 0 or 1, real truncated), refusing what it cannot
// convert: text, arrays, objects, and numbers beyond the 32-bit signed range.
bool read_integer(const Json::Value& value, std::int32_t& out) {
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  switch (value.type()) {
    case Json::nullValue:
      out = 0;
      return true;
    case Json::booleanValue:
      out = value.asBool() ? 1 : 0;
      return true;
    case Json::intValue: {
      const Json::LargestInt v = value.asLargestInt();
      if (v < lowest || v > highest) return false;
      out = static_cast<std::int32_t>(v);
      return true;
    }
    case Json::uintValue: {
      const Json::LargestUInt v = value.asLargestUInt();
      if (v > static_cast<Json::LargestUInt>(highest)) return false;
      out = static_cast<std::int32_t>(v);
      return true;
    }
    case Json::realValue: {
      const double v = value.asDouble();
      if (!(v >= lowest && v <= highest)) return false;
      out = static_cast<std::int32_t>(v);
      return true;
    }
    default:
      return false;
  }
}

// Text: null reads as empty text; numbers, arrays and objects are refused.
bool read_text(const Json::Value& value, std::string& out) {
  switch (value.type()) {
    case Json::nullValue:
      out.clear();
      return true;
    case Json::stringValue:
      out = value.asString();
      return true;
    case Json::booleanValue:
      out = value.asBool() ? "true" : "false";
      return true;
    default:
      return false;
  }
}

}  // namespace

launcher_rpc_client::launcher_rpc_client(const std::string& server_address, const std::string& session,
                                         log_file* log)
    : json_rpc_client(server_address, session), log_(log) {
  set_namespace("VelqoLauncher");
  set_secure(true);
}

void launcher_rpc_client::log_message(int level, const std::wstring& text) {
  if (log_ != nullptr) log_->write(level, text);
}

namespace {

rpc_request initialise_request(const std::string& session_id, const std::string& application) {
  rpc_request request;
  request.add("session_id", session_id);
  request.add("appname", application);
  return request;
}

}  // namespace

bool launcher_rpc_client::start_early_initialise(const std::string& application) {
  const rpc_request request = initialise_request(session_id, application);
  return start_early_call("initialise", &request);
}

bool launcher_rpc_client::initialise(const std::string& application) {
  const rpc_request request = initialise_request(session_id, application);
  if (!call("initialise", &request, initialise_reply)) return false;

  std::int32_t err = 0;
  if (!read_integer(member(initialise_reply, "err"), err) || err != 0) return false;
  const Json::Value& package = member(initialise_reply, "package");
  // Every member is converted before any reaches the record: a bad one leaves it as it was.
  application_record next = record;
  if (!read_integer(member(package, "version"), next.version) ||
      !read_text(member(package, "torrent_url"), next.torrent_url) ||
      !read_text(member(package, "executable"), next.executable) ||
      !read_integer(member(package, "size"), next.size)) {
    return false;
  }
  record = std::move(next);
  return true;
}

int launcher_rpc_client::ping() {
  constexpr int transfer_failed = 24;
  log_message(static_cast<int>(log_level::message), tr(L"Ping Server"));
  Json::Value reply;
  if (!call("ping", nullptr, reply)) {
    log_message(static_cast<int>(log_level::error), tr(L"Ping Server Failed"));
    return transfer_failed;
  }
  std::int32_t err = 0;
  if (!read_integer(member(reply, "err"), err)) return transfer_failed;
  return err;
}

bool launcher_rpc_client::patch(std::int32_t client_version, const std::string& application) {
  rpc_request request;
  request.add("session_id", session_id);
  request.add("appname", application);
  request.add("client_version", client_version);
  if (!call("patch", &request, patch_reply)) return false;

  std::int32_t err = 0;
  if (!read_integer(member(patch_reply, "err"), err) || err != 0) return false;
  const Json::Value& package = member(patch_reply, "package");
  if (!package.isObject() || package.empty()) return false;
  application_record next = record;
  if (!read_integer(member(package, "Target_ver"), next.target_version) ||
      !read_text(member(package, "torrent_url"), next.patch_torrent_url) ||
      !read_integer(member(package, "size"), next.patch_size)) {
    return false;
  }
  record = std::move(next);
  return true;
}

bool launcher_rpc_client::filecheck(std::int32_t client_version, const std::string& application) {
  rpc_request request;
  request.add("session_id", session_id);
  request.add("appname", application);
  request.add("client_version", client_version);
  if (!call("filecheck", &request, filecheck_reply)) return false;

  const Json::Value& err_value = member(filecheck_reply, "err");
  if (err_value.isNull()) return false;
  std::int32_t err = 0;
  if (!read_integer(err_value, err) || err != 0) return false;
  const Json::Value& package = member(filecheck_reply, "package");
  application_record next = record;
  if (!read_text(member(package, "torrent_url"), next.filecheck_torrent_url) ||
      !read_integer(member(package, "size"), next.filecheck_size)) {
    return false;
  }
  record = std::move(next);
  return true;
}

bool launcher_rpc_client::download_torrent(const std::string& url, const std::string& local_path) {
  log_message(static_cast<int>(log_level::message),
              wformat(tr(L"Download Torrent '%hs' to '%hs'").c_str(), escape_controls(url).c_str(), escape_controls(local_path).c_str()));
  // Nothing larger than the torrent session would load is worth fetching.
  const auto limit = static_cast<std::uint64_t>(lt::load_torrent_limits{}.max_buffer_size);
  const bool ok = download_file(url, local_path, limit);
  if (!ok) {
    log_message(static_cast<int>(log_level::error), wformat(tr(L"Download Torrent failed '%hs'").c_str(), escape_controls(url).c_str()));
  }
  return ok;
}

bool launcher_rpc_client::download_file(const std::string& url, const std::string& local_path,
                                        std::uint64_t max_bytes) {
  log_message(static_cast<int>(log_level::message),
              wformat(tr(L"Download File '%hs' to '%hs'").c_str(), escape_controls(url).c_str(), escape_controls(local_path).c_str()));
  const bool ok = download_to_file(url, local_path, max_bytes);
  if (!ok) {
    log_message(static_cast<int>(log_level::error), wformat(tr(L"Download File failed '%hs'").c_str(), escape_controls(url).c_str()));
  }
  return ok;
}

void create_rpc_client(application_core& app) {
  // The client made at the start of the process for this server and session, with its
  // connection under way, serves when there is one.
  app.rpc_client = take_early_client(app.server_host, app.session_id);
  if (app.rpc_client) {
    app.rpc_client->set_log(app.log.get());
  } else {
    app.rpc_client = std::make_unique<launcher_rpc_client>(app.server_host, app.session_id, app.log.get());
  }
}

void keep_alive(application_core& app) {
  if (app.rpc_client) (void)app.rpc_client->ping();
}

}  // namespace launcher
