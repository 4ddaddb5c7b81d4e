// What the command channel's server and client share on every system: the request's framing (see
// platform/local_socket.h), the judgement of its header, and the pace of problem reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/local_socket.h"

namespace launcher::platform::channel {

inline constexpr std::size_t header_size = 12;
inline constexpr char answer_taken = 'Y';
inline constexpr char answer_refused = 'N';
// How much longer than the server's time for an answer its client waits for the verdict, so that
// an answer given just in time is never missed.
inline constexpr std::chrono::milliseconds answer_grace{2000};

// The header and body of one request.
[[nodiscard]] std::string frame_request(std::string_view topic, std::string_view command);

enum class header_verdict { read_body, not_a_request, too_long };
// Judges a complete header before anything is allocated for the body; on read_body the sizes of
// the topic and the command are set.
[[nodiscard]] header_verdict judge_header(const unsigned char (&header)[header_size], const local_server_limits& limits,
                                          std::size_t& topic_size, std::size_t& command_size);

// The request made of a complete body (topic, then command).
[[nodiscard]] local_request complete_request(std::uint64_t id, std::string_view body, std::size_t topic_size);

// At most one report a second: a flood of bad connections must not become a flood of work for
// the owner.
class report_pace {
 public:
  [[nodiscard]] bool due();

 private:
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_;
};

// The requests that wait for their owner's answer, shared by the server's thread and the owner.
// An answer counts only while its request waits: once the time is up the server's thread closes
// the request unanswered (its sender is told nobody answered), and a later answer is refused, so
// the owner never acts on a request its sender gave up on. Giving an answer and closing a request
// exclude each other.
class answer_book {
 public:
  using clock = std::chrono::steady_clock;
  void open(std::uint64_t id, clock::time_point deadline);
  // The owner's answer: true when the request still waited and the answer goes out.
  [[nodiscard]] bool give(std::uint64_t id, bool taken);
  // For the server's thread: the answers given since it last asked, in order.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, bool>> take_given();
  // For the server's thread: true when the request is closed unanswered now, false when an answer
  // was given for it (which the next take_given hands over).
  [[nodiscard]] bool close_unanswered(std::uint64_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, clock::time_point> waiting_;
  std::vector<std::pair<std::uint64_t, bool>> given_;
};

}  // namespace launcher::platform::channel
