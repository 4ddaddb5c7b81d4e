add_library(velqo_warnings INTERFACE)
target_compile_options(velqo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(VELQO_WERROR)
  target_compile_options(velqo_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O3 warns of overlapping copies inside std::string's own assignment that cannot
# happen (a known false report of that compiler); it stays a warning there, not an error.
target_compile_options(velqo_warnings INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=restrict>)
