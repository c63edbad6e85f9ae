# Build-time texts of the version record: the VersionInfo JSON, the commit of the
# checkout and the configure time. All three can be overridden on the command line.
set(MDP_VERSION_INFO_FILE "${CMAKE_SOURCE_DIR}/versioninfo.json" CACHE FILEPATH "VersionInfo JSON")
if(NOT DEFINED MDP_COMMIT_SHA)
  execute_process(COMMAND git rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    set(_sha "")
  endif()
  set(MDP_COMMIT_SHA "${_sha}" CACHE STRING "Commit SHA printed in the version record")
endif()
if(NOT DEFINED MDP_COMPILED_ON)
  string(TIMESTAMP _now "%Y-%m-%dT%H:%M:%SZ" UTC)
  set(MDP_COMPILED_ON "${_now}" CACHE STRING "Build time printed in the version record (RFC 3339)")
endif()
if(EXISTS ${MDP_VERSION_INFO_FILE})
  file(READ ${MDP_VERSION_INFO_FILE} MDP_VERSION_INFO_JSON)
  string(STRIP "${MDP_VERSION_INFO_JSON}" MDP_VERSION_INFO_JSON)
else()
  set(MDP_VERSION_INFO_JSON "")
endif()
