// What the substitute game server knows: the catalogue file (applications, their current
// versions, patches, file-check packages) and the faults it has been asked to inject.
#pragma once

#include <json/value.h>

#include <map>
#include <mutex>
#include <string>

namespace game_server {

// Where URLs handed out in replies point: "/x" and "{https}/x" become https_base + "/x",
// "{http}/x" becomes http_base + "/x"; other values go out unchanged.
struct server_bases {
  std::string https_base;
  std::string http_base;
};

class catalogue {
 public:
  // Replaces catalogue and faults with those of the file (or text). False with a message.
  bool load_file(const std::string& path, std::string& error);
  bool load_text(const std::string& text, std::string& error);

  // The reply of a JSON method to the decoded query parameters.
  Json::Value answer(const std::string& method, const std::string& session,
                     const std::multimap<std::string, std::string>& params, const server_bases& bases);

  // The fault for a method name or a file path, or null; a fault with "times" is used up.
  Json::Value take_fault(const std::string& target);
  void set_fault(const std::string& target, const Json::Value& fault);
  void clear_faults();

 private:
  Json::Value find_application(const std::string& name);

  std::mutex mutex_;
  Json::Value data_;
  std::map<std::string, Json::Value> faults_;
};

std::string resolve_url(const std::string& value, const server_bases& bases);

}  // namespace game_server
