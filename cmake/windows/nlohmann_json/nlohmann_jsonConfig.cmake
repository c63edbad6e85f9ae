# nlohmann-json for the mingw build: the host's header-only package, seen through a folder
# that holds only nlohmann/, so the host's C library headers never reach the cross compiler.
include(${CMAKE_CURRENT_LIST_DIR}/../host_headers.cmake)
if(NOT TARGET nlohmann_json::nlohmann_json)
  # Global: the package is found in several folders, and the header folder is set only once.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MDP_HOST_HEADERS_DIR}")
endif()
set(nlohmann_json_FOUND TRUE)
