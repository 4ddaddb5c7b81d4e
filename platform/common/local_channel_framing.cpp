/*
 * Builds and judges the byte frames of local requests and tracks which requests still await an
 * answer. A frame is 12 bytes of header (magic, topic length, command length), then both texts
 * with nothing between them. In answer_book a request is opened with a deadline, give moves a
 * timely answer to the list that take_given empties, and one mutex guards both collections.
 */
#include "local_channel_framing.h"

#include <cstring>

namespace launcher::platform::channel {

namespace {

constexpr char request_magic[4] = {'V', 'Q', 'C', '1'};

// Least significant byte first on every machine: 2C 01 00 00 reads as 300. The casts precede the
// shifts so that a high byte cannot overflow int.
std::uint32_t read_u32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void put_u32(std::string& out, std::size_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string frame_request(std::string_view topic, std::string_view command) {
  std::string request(request_magic, sizeof request_magic);
  put_u32(request, topic.size());
  put_u32(request, command.size());
  request.append(topic);
  request.append(command);
  return request;
}

header_verdict judge_header(const unsigned char (&header)[header_size], const local_server_limits& limits,
                            std::size_t& topic_size, std::size_t& command_size) {
  if (std::memcmp(header, request_magic, sizeof request_magic) != 0) return header_verdict::not_a_request;
  const std::uint32_t topic = read_u32(header + 4);
  const std::uint32_t command = read_u32(header + 8);
  // The lengths are only the sender's claim; the outputs are set for read_body alone.
  if (topic > limits.max_topic_bytes || command > limits.max_command_bytes) return header_verdict::too_long;
  topic_size = topic;
  command_size = command;
  return header_verdict::read_body;
}

local_request complete_request(std::uint64_t id, std::string_view body, std::size_t topic_size) {
  local_request request;
  request.id = id;
  request.topic = std::string(body.substr(0, topic_size));
  // substr throws when topic_size lies beyond the body, so the body must hold at least the whole
  // topic.
  request.command = std::string(body.substr(topic_size));
  return request;
}

bool report_pace::due() {
  const auto now = std::chrono::steady_clock::now();
  // A refused call leaves last_ alone, so a steady stream of calls still gets through about once a
  // second.
  if (reported_ && now - last_ < std::chrono::seconds(1)) return false;
  reported_ = true;
  last_ = now;
  return true;
}

void answer_book::open(std::uint64_t id, clock::time_point deadline) {
  const std::lock_guard<std::mutex> guard(mutex_);
  waiting_[id] = deadline;
}

bool answer_book::give(std::uint64_t id, bool taken) {
  const std::lock_guard<std::mutex> guard(mutex_);
  const auto it = waiting_.find(id);
  if (it == waiting_.end()) return false;
  // Past its time the request counts as closed, whether or not the server's thread came to it.
  const bool in_time = clock::now() < it->second;
  // Erased even when late, so a second answer to the same id returns false.
  waiting_.erase(it);
  if (in_time) given_.emplace_back(id, taken);
  return in_time;
}

std::vector<std::pair<std::uint64_t, bool>> answer_book::take_given() {
  const std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::pair<std::uint64_t, bool>> given;
  given.swap(given_);
  return given;
}

bool answer_book::close_unanswered(std::uint64_t id) {
  const std::lock_guard<std::mutex> guard(mutex_);
  if (waiting_.erase(id) != 0) return true;
  for (const auto& answer : given_) {
    if (answer.first == id) return false;
  }
  // An id in neither collection also counts as unanswered, for instance after a late give or once
  // take_given has handed out its answer.
  return true;
}

}  // namespace launcher::platform::channel
