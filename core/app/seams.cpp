// Neutral behaviour of the operations whose modules are not built yet. A module that
// builds one of these removes it from here.
#include "app/seams.h"

#include "app/application_core.h"

namespace launcher {}  // namespace launcher
