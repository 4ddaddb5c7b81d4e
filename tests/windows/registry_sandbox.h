// Each sandbox of the Windows tests gets both registry roots of its own, so that no test sees
// what another left in the system registry.
#pragma once

namespace launcher::testing {

// Maps the classes root and the local machine root to fresh empty keys of this process.
void enter_registry_sandbox();
// Puts the roots back and deletes the keys.
void leave_registry_sandbox();

}  // namespace launcher::testing
