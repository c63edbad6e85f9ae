# The fuzz build (MDP_BUILD_FUZZ, clang): every library is compiled with coverage
# instrumentation and the address and undefined-behaviour checks, so a fuzz target links the
# very libraries the program does and finds faults in whatever code its input reaches.
include_guard(GLOBAL)
if(NOT MDP_BUILD_FUZZ)
  return()
endif()
# Clang before 15 lacks what libstdc++'s std::source_location (the logger's callers) is built on.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  message(FATAL_ERROR "the fuzz targets need clang 15 or later (use the fuzz preset)")
endif()
# Given to every target by mdp_finish_targets (cmake/targets.cmake).
set(MDP_FUZZ_COMPILE_OPTIONS -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(MDP_FUZZ_LINK_OPTIONS -fsanitize=address,undefined)
