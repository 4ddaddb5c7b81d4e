// This build's own version number. It lives in one small object of its own
// (core/version/launcher_version.cpp, compiled per program with the number it is built for), so
// that a launcher of another number links the very same core.
#pragma once

namespace launcher {

// The number, for comparing with the server's launcher version.
[[nodiscard]] int launcher_version();
// The same number as text ("143"), for the log, the About box and the torrent agent.
[[nodiscard]] const char* launcher_version_text();

}  // namespace launcher
