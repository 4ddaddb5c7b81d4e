// Fuzz target for the game server's replies: any body is parsed as every call parses it and
// converted into the application record by each call's conversion without a crash. A refused
// reply leaves the record as it was, an accepted one changes only the members of its call, and
// every number taken agrees with the reply's value (a size beyond 32 bits as a 64-bit one).
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "rpc/rpc_replies.h"

namespace {

using launcher::application_record;

bool same(const application_record& a, const application_record& b) {
  return a.version == b.version && a.target_version == b.target_version && a.filecheck_size == b.filecheck_size &&
         a.patch_size == b.patch_size && a.size == b.size && a.patch_torrent_url == b.patch_torrent_url &&
         a.torrent_url == b.torrent_url && a.executable == b.executable &&
         a.filecheck_torrent_url == b.filecheck_torrent_url;
}

// A record whose every member differs from what a conversion leaves by default.
application_record filled_record() {
  application_record r;
  r.version = 11;
  r.target_version = 12;
  r.filecheck_size = 13;
  r.patch_size = 14;
  r.size = 15;
  r.patch_torrent_url = "patch";
  r.torrent_url = "torrent";
  r.executable = "exe";
  r.filecheck_torrent_url = "filecheck";
  return r;
}

// A member of an object, else null.
const Json::Value* find_member(const Json::Value* value, std::string_view name) {
  if (value == nullptr || !value->isObject()) return nullptr;
  return value->find(name.data(), name.data() + name.size());
}

// The reply's package when it is an object, else null.
const Json::Value* package_of(const Json::Value& reply) {
  const Json::Value* package = find_member(&reply, "package");
  return package != nullptr && package->isObject() ? package : nullptr;
}

const Json::Value* package_member(const Json::Value& reply, const char* name) {
  return find_member(package_of(reply), name);
}

// A text the record took: a missing or null member as empty text, a boolean as its name.
void check_text(const Json::Value& reply, const char* name, const std::string& taken) {
  const Json::Value* value = package_member(reply, name);
  if (value == nullptr || value->isNull()) {
    if (!taken.empty()) std::abort();
  } else if (value->isBool()) {
    if (taken != (value->asBool() ? "true" : "false")) std::abort();
  } else if (!value->isString() || value->asString() != taken) {
    std::abort();
  }
}

// A number the record took must be the reply's value: a whole number within the 32-bit range
// read as itself, a fraction truncated toward zero, a missing or null member as 0.
void check_number(const Json::Value& reply, const char* name, std::int32_t taken) {
  const Json::Value* value = package_member(reply, name);
  if (value == nullptr || value->isNull()) {
    if (taken != 0) std::abort();
    return;
  }
  if (value->isBool()) {
    if (taken != (value->asBool() ? 1 : 0)) std::abort();
    return;
  }
  if (!value->isNumeric()) std::abort();
  const double v = value->asDouble();
  if (!(v > std::numeric_limits<std::int32_t>::min() - 1.0 && v < std::numeric_limits<std::int32_t>::max() + 1.0)) {
    std::abort();
  }
  if (value->isIntegral() ? value->asLargestInt() != taken : static_cast<std::int32_t>(v) != taken) std::abort();
}

// A size the record took: within the 32-bit range as any number is read; beyond it, a whole
// number that is not negative and fits 63 bits, read as itself.
void check_size(const Json::Value& reply, const char* name, std::int64_t taken) {
  const Json::Value* value = package_member(reply, name);
  if (value != nullptr && value->isNumeric() && !value->isBool()) {
    const double v = value->asDouble();
    if (!(v > std::numeric_limits<std::int32_t>::min() - 1.0 && v < std::numeric_limits<std::int32_t>::max() + 1.0)) {
      if (!value->isInt64() || !value->isIntegral() || value->asInt64() < 0 || value->asInt64() != taken) std::abort();
      return;
    }
  }
  if (taken < std::numeric_limits<std::int32_t>::min() || taken > std::numeric_limits<std::int32_t>::max()) std::abort();
  check_number(reply, name, static_cast<std::int32_t>(taken));
}

using conversion = bool (*)(const Json::Value&, application_record&);

// Runs one conversion on a filled record and returns whether it took the reply; the members the
// call does not fill are compared after clearing the ones it does.
bool convert(conversion read, const Json::Value& reply, application_record& record,
             void (*clear_own)(application_record&)) {
  const application_record before = filled_record();
  record = before;
  const bool taken = read(reply, record);
  if (!taken) {
    if (!same(record, before)) std::abort();
    return false;
  }
  application_record others = record;
  application_record expected = before;
  clear_own(others);
  clear_own(expected);
  if (!same(others, expected)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value reply;
  launcher::parse_reply_body(std::string_view(reinterpret_cast<const char*>(data), size), reply);

  std::int32_t err = -1;
  const bool no_error = launcher::read_reply_error(reply, err) && err == 0;
  const Json::Value* err_value = find_member(&reply, "err");
  const bool err_given = err_value != nullptr && !err_value->isNull();

  application_record record;
  if (convert(launcher::read_initialise_reply, reply, record, [](application_record& r) {
        r.version = 0;
        r.size = 0;
        r.torrent_url.clear();
        r.executable.clear();
      })) {
    if (!no_error) std::abort();
    check_number(reply, "version", record.version);
    check_size(reply, "size", record.size);
    check_text(reply, "torrent_url", record.torrent_url);
    check_text(reply, "executable", record.executable);
  }
  if (convert(launcher::read_patch_reply, reply, record, [](application_record& r) {
        r.target_version = 0;
        r.patch_size = 0;
        r.patch_torrent_url.clear();
      })) {
    // An empty package is no patch.
    if (!no_error || package_of(reply) == nullptr || package_of(reply)->empty()) std::abort();
    check_number(reply, "Target_ver", record.target_version);
    check_size(reply, "size", record.patch_size);
    check_text(reply, "torrent_url", record.patch_torrent_url);
  }
  if (convert(launcher::read_filecheck_reply, reply, record, [](application_record& r) {
        r.filecheck_size = 0;
        r.filecheck_torrent_url.clear();
      })) {
    // The file-check call alone refuses a reply without "err".
    if (!no_error || !err_given) std::abort();
    check_size(reply, "size", record.filecheck_size);
    check_text(reply, "torrent_url", record.filecheck_torrent_url);
  }
  return 0;
}
