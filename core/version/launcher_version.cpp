// The one place that holds the launcher's version number: VELQO_LAUNCHER_VERSION, given as a
// plain decimal number when this object is compiled for a program.
#include "version/launcher_version.h"

#ifndef VELQO_LAUNCHER_VERSION
#error "VELQO_LAUNCHER_VERSION must be defined for the launcher's version object"
#endif

#define VELQO_TEXT_OF(x) #x
#define VELQO_TEXT(x) VELQO_TEXT_OF(x)

namespace launcher {

int launcher_version() {
  static_assert(VELQO_LAUNCHER_VERSION > 0, "the launcher's version is a positive number");
  return VELQO_LAUNCHER_VERSION;
}

const char* launcher_version_text() { return VELQO_TEXT(VELQO_LAUNCHER_VERSION); }

}  // namespace launcher
