// A time limit for a blocking call inside a library that offers none of its own (the GUI
// library's command channel waits up to ten minutes for the other launcher's answer).
#pragma once

#include <functional>

namespace launcher::platform {

// Runs `call` on this thread. When it has not returned after `timeout_ms`, the system calls it
// is blocked in are interrupted (they fail as interrupted) until it returns. True when the time
// ran out; then whatever the call got from its waits must not be trusted.
[[nodiscard]] bool run_with_deadline(int timeout_ms, const std::function<void()>& call);

}  // namespace launcher::platform
