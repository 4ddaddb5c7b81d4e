#include "rpc/rpc_replies.h"

#include <json/reader.h>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>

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

// A size in bytes. Within the 32-bit signed range it reads exactly as read_integer reads it (a
// fraction truncated, a negative value kept, which counts as no size); beyond it, as a 64-bit
// number, but only a whole one that is not negative and fits 63 bits: a server that sends a
// larger, negative or fractional size there has made a mistake the launcher does not guess at.
bool read_size(const Json::Value& value, std::int64_t& out) {
  std::int32_t narrow_size = 0;
  if (read_integer(value, narrow_size)) {
    out = narrow_size;
    return true;
  }
  switch (value.type()) {
    case Json::intValue: {
      const Json::LargestInt v = value.asLargestInt();
      if (v < 0) return false;
      out = v;
      return true;
    }
    case Json::uintValue: {
      const Json::LargestUInt v = value.asLargestUInt();
      if (v > static_cast<Json::LargestUInt>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(v);
      return true;
    }
    case Json::realValue: {
      // 2^63 itself is the first value that no longer fits.
      const double v = value.asDouble();
      if (!(v > 0 && v < 9223372036854775808.0) || std::trunc(v) != v) return false;
      out = static_cast<std::int64_t>(v);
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

void parse_reply_body(std::string_view body, Json::Value& reply) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value before = reply;
  try {
    std::string errors;
    (void)reader->parse(body.data(), body.data() + body.size(), &reply, &errors);
  } catch (const std::exception&) {
    reply = std::move(before);
  }
}

bool read_reply_error(const Json::Value& reply, std::int32_t& err) { return read_integer(member(reply, "err"), err); }

bool read_initialise_reply(const Json::Value& reply, application_record& record) {
  std::int32_t err = 0;
  if (!read_reply_error(reply, err) || err != 0) return false;
  const Json::Value& package = member(reply, "package");
  application_record next = record;
  if (!read_integer(member(package, "version"), next.version) ||
      !read_text(member(package, "torrent_url"), next.torrent_url) ||
      !read_text(member(package, "executable"), next.executable) ||
      !read_size(member(package, "size"), next.size)) {
    return false;
  }
  record = std::move(next);
  return true;
}

bool read_patch_reply(const Json::Value& reply, application_record& record) {
  std::int32_t err = 0;
  if (!read_reply_error(reply, err) || err != 0) return false;
  const Json::Value& package = member(reply, "package");
  if (!package.isObject() || package.empty()) return false;
  application_record next = record;
  if (!read_integer(member(package, "Target_ver"), next.target_version) ||
      !read_text(member(package, "torrent_url"), next.patch_torrent_url) ||
      !read_size(member(package, "size"), next.patch_size)) {
    return false;
  }
  record = std::move(next);
  return true;
}

bool read_filecheck_reply(const Json::Value& reply, application_record& record) {
  const Json::Value& err_value = member(reply, "err");
  if (err_value.isNull()) return false;
  std::int32_t err = 0;
  if (!read_integer(err_value, err) || err != 0) return false;
  const Json::Value& package = member(reply, "package");
  application_record next = record;
  if (!read_text(member(package, "torrent_url"), next.filecheck_torrent_url) ||
      !read_size(member(package, "size"), next.filecheck_size)) {
    return false;
  }
  record = std::move(next);
  return true;
}

}  // namespace launcher
