// The Windows build has neither libcurl nor JsonCpp, so it has no server client: core's portable
// parts are built against this one, which only holds the record a client would fill. The tests
// built there set the record themselves; nothing in that build makes a call.
#pragma once

#include "rpc/application_record.h"

namespace launcher {

class launcher_rpc_client {
 public:
  virtual ~launcher_rpc_client() = default;
  application_record record;
};

}  // namespace launcher
