# Header-only libraries of the host (nlohmann-json) made visible to the cross compiler.
# Adding /usr/include itself would put glibc's headers in front of mingw's, so a folder in
# the build tree links to the one library folder only.
include_guard(GLOBAL)
find_path(MDP_HOST_NLOHMANN_JSON nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MDP_HOST_NLOHMANN_JSON)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(MDP_HOST_HEADERS_DIR ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${MDP_HOST_HEADERS_DIR})
if(NOT EXISTS ${MDP_HOST_HEADERS_DIR}/nlohmann)
  file(CREATE_LINK ${MDP_HOST_NLOHMANN_JSON}/nlohmann ${MDP_HOST_HEADERS_DIR}/nlohmann SYMBOLIC)
endif()
