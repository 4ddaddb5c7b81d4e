// What the command channel's server and client share on every system: the request's framing (see
// platform/local_socket.h), the judgement of its header, and the pace of problem reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_socket.h"

namespace launcher::platform::channel {

inline constexpr std::size_t header_size = 12;
inline constexpr char answer_taken = 'Y';
inline constexpr char answer_refused = 'N';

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

}  // namespace launcher::platform::channel
