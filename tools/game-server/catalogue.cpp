/*
 * Answers the launcher's JSON methods from a catalogue held in memory and hands out the faults
 * that tests ask for. load_file reads the text for load_text, which parses it first and only then
 * swaps in the new data and faults. answer looks up the application, patch or file check for a
 * request and completes its URLs through resolve_url. Requests and reloads may run on different
 * threads, so data_ and faults_ are used under mutex_.
 */
#include "catalogue.h"

#include <json/reader.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace game_server {

namespace {

// Refusal codes of this server (the launcher only compares "err" with 0).
constexpr int err_unknown_method = 1;
constexpr int err_unknown_application = 2;
constexpr int err_no_patch = 4;
constexpr int err_unknown_session = 5;
constexpr int err_no_filecheck = 6;

Json::Value refusal(int code) {
  Json::Value reply(Json::objectValue);
  reply["err"] = code;
  return reply;
}

// A missing parameter reads as empty text, which find_application and parse_number both turn down.
std::string param(const std::multimap<std::string, std::string>& params, const std::string& key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// The whole text has to be a number: "12a" stops after 2 of its 3 characters and is refused.
// std::stoll throws when there are no digits or the value does not fit, and that also gives false.
bool parse_number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  try {
    std::size_t used = 0;
    out = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// A catalogue value as a URL the server hands out; non-text values (a fault test may put a
// number there) go out as they are.
Json::Value url_value(const Json::Value& value, const server_bases& bases) {
  return value.isString() ? Json::Value(resolve_url(value.asString(), bases)) : value;
}

bool same_version(const Json::Value& value, long long version) {
  return value.isIntegral() && value.asLargestInt() == version;
}

}  // namespace

std::string resolve_url(const std::string& value, const server_bases& bases) {
  // rfind with position 0 tests only the start of the text; 7 and 6 are the lengths of the two
  // markers.
  if (value.rfind("{https}", 0) == 0) return bases.https_base + value.substr(7);
  if (value.rfind("{http}", 0) == 0) return bases.http_base + value.substr(6);
  if (!value.empty() && value.front() == '/') return bases.https_base + value;
  return value;
}

bool catalogue::load_text(const std::string& text, std::string& error) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &error)) return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!parsed.isObject()) {
    error = "the catalogue is not a JSON object";
    return false;
  }
  // Nothing has changed up to here, so a text that fails to parse leaves the old catalogue and
  // faults in force.
  std::lock_guard lock(mutex_);
  data_ = parsed;
  // take_fault counts down in faults_ and leaves data_ alone, so loading again restores the counts
  // and drops faults added by set_fault.
  faults_.clear();
  const Json::Value& faults = parsed["faults"];
  if (faults.isObject()) {
    for (const auto& name : faults.getMemberNames()) faults_[name] = faults[name];
  }
  return true;
}

bool catalogue::load_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return load_text(text.str(), error);
}

// The caller must already hold mutex_, which one thread cannot lock twice. An unknown or empty
// name gives null.
Json::Value catalogue::find_application(const std::string& name) {
  const Json::Value& applications = data_["applications"];
  if (!applications.isObject() || name.empty() || !applications.isMember(name)) return Json::Value();
  return applications[name];
}

Json::Value catalogue::answer(const std::string& method, const std::string& session,
                              const std::multimap<std::string, std::string>& params, const server_bases& bases) {
  std::lock_guard lock(mutex_);
  const Json::Value& sessions = data_["sessions"];
  // Without a "sessions" array any session is accepted; an empty array refuses every one.
  if (sessions.isArray()) {
    bool known = false;
    for (const auto& s : sessions) known = known || (s.isString() && s.asString() == session);
    if (!known) return refusal(err_unknown_session);
  }

  // An "err" of 0 means success, so this is the good reply, without a package.
  if (method == "ping") return refusal(0);
  if (method != "initialise" && method != "patch" && method != "filecheck") return refusal(err_unknown_method);

  const Json::Value app = find_application(param(params, "appname"));
  if (!app.isObject()) return refusal(err_unknown_application);

  Json::Value reply(Json::objectValue);
  reply["err"] = 0;
  Json::Value package(Json::objectValue);
  if (method == "initialise") {
    package["version"] = app["version"];
    package["torrent_url"] = url_value(app["torrent_url"], bases);
    package["executable"] = app["executable"];
    package["size"] = app["size"];
    package["timestamp"] = app.isMember("timestamp") ? app["timestamp"] : Json::Value(0);
    reply["package"] = package;
    return reply;
  }

  long long client_version = 0;
  if (!parse_number(param(params, "client_version"), client_version)) {
    return refusal(method == "patch" ? err_no_patch : err_no_filecheck);
  }

  if (method == "patch") {
    // The first patch from the client's version is kept until one leading to the current version
    // replaces it. With the client at 3 and the current version 5, a patch from 3 to 4 gives way
    // to a later one from 3 to 5, but not the other way round. The pointer stays valid because app
    // is a local copy.
    const Json::Value* chosen = nullptr;
    for (const auto& patch : app["patches"]) {
      if (!same_version(patch["from"], client_version)) continue;
      const Json::Value target = patch.isMember("to") ? patch["to"] : app["version"];
      // Prefer the patch that leads to the current version.
      if (chosen == nullptr || target == app["version"]) chosen = &patch;
    }
    if (chosen == nullptr) return refusal(err_no_patch);
    // "to": null leaves the target out of the reply.
    const Json::Value target = chosen->isMember("to") ? (*chosen)["to"] : app["version"];
    if (!target.isNull()) package["Target_ver"] = target;
    package["torrent_url"] = url_value((*chosen)["torrent_url"], bases);
    package["size"] = (*chosen)["size"];
    reply["package"] = package;
    return reply;
  }

  // The first check for the client's version wins; a missing list is null, loops zero times and
  // ends in the refusal.
  for (const auto& check : app["filechecks"]) {
    if (!same_version(check["version"], client_version)) continue;
    package["torrent_url"] = url_value(check["torrent_url"], bases);
    package["size"] = check["size"];
    reply["package"] = package;
    return reply;
  }
  return refusal(err_no_filecheck);
}

Json::Value catalogue::take_fault(const std::string& target) {
  std::lock_guard lock(mutex_);
  const auto it = faults_.find(target);
  if (it == faults_.end()) return Json::Value();
  // Copied first, since erase destroys the stored value. With "times" 2 the first call returns the
  // fault and stores 1, and the second returns it and erases it; without "times" it stays until
  // replaced or removed.
  Json::Value fault = it->second;
  if (fault.isObject() && fault.isMember("times")) {
    const int times = fault["times"].asInt();
    if (times <= 1) {
      faults_.erase(it);
    } else {
      it->second["times"] = times - 1;
    }
  }
  return fault;
}

void catalogue::set_fault(const std::string& target, const Json::Value& fault) {
  std::lock_guard lock(mutex_);
  if (fault.isNull()) {
    faults_.erase(target);
  } else {
    faults_[target] = fault;
  }
}

void catalogue::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace game_server
