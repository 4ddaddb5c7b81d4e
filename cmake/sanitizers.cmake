# VELQO_SANITIZE builds every target of the tree (the launcher, its tools and the tests) with
# sanitizers: OFF, "address" (AddressSanitizer with UndefinedBehaviorSanitizer; ON means the same)
# or "thread" (ThreadSanitizer). scripts/test.sh runs each kind in its own build folder.
set(VELQO_SANITIZE OFF CACHE STRING "Sanitizers: OFF, address (with undefined behaviour; ON is the same) or thread")
set_property(CACHE VELQO_SANITIZE PROPERTY STRINGS OFF ON address thread)
string(TOLOWER "${VELQO_SANITIZE}" velqo_sanitize)
if(velqo_sanitize STREQUAL "thread")
  # Boost.Asio's fenced blocks (reached by posting work to libtorrent's network thread) use
  # standalone fences, which ThreadSanitizer does not model: GCC warns, and the warning stays one.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-error=tsan)
  add_link_options(-fsanitize=thread)
elseif(velqo_sanitize MATCHES "^(address|on|yes|true|1)$")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT velqo_sanitize MATCHES "^(off|no|false|0|)$")
  message(FATAL_ERROR "VELQO_SANITIZE is OFF, address or thread, not '${VELQO_SANITIZE}'")
endif()
