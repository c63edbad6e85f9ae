# Build-time texts of the version record: the VersionInfo JSON, the commit of the checkout and
# the build time. Each can be set on the command line (-DMDP_COMMIT_SHA=..., -DMDP_COMPILED_ON=...,
# -DMDP_VERSION_INFO_FILE=...); otherwise they are worked out afresh at every configure.

set(MDP_VERSION_INFO_FILE "${CMAKE_SOURCE_DIR}/versioninfo.json" CACHE FILEPATH
    "VersionInfo JSON describing the program's version")

# The commit of the checkout; empty when the sources are not a git checkout.
if(NOT DEFINED CACHE{MDP_COMMIT_SHA})
  set(MDP_COMMIT_SHA "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _mdp_sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      RESULT_VARIABLE _mdp_rc)
    if(_mdp_rc EQUAL 0 AND _mdp_sha MATCHES "^[0-9a-f]+$")
      set(MDP_COMMIT_SHA "${_mdp_sha}")
    endif()
  endif()
endif()

# RFC 1123 with a numeric zone, in UTC: "Wed, 04 Jan 2023 09:05:00 +0000". SOURCE_DATE_EPOCH,
# when set, gives reproducible builds.
if(NOT DEFINED CACHE{MDP_COMPILED_ON})
  # One reading of the clock; the English names come from tables, not from the locale.
  string(TIMESTAMP _mdp_now "%w;%m;%d;%Y %H:%M:%S +0000" UTC)
  list(GET _mdp_now 0 _mdp_weekday)
  list(GET _mdp_now 1 _mdp_month)
  list(GET _mdp_now 2 _mdp_day)
  list(GET _mdp_now 3 _mdp_rest)
  set(_mdp_weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(_mdp_months 01 Jan 02 Feb 03 Mar 04 Apr 05 May 06 Jun 07 Jul 08 Aug 09 Sep 10 Oct 11 Nov 12 Dec)
  list(GET _mdp_weekdays ${_mdp_weekday} _mdp_weekday_name)
  list(FIND _mdp_months "${_mdp_month}" _mdp_month_at)
  math(EXPR _mdp_month_at "${_mdp_month_at} + 1")
  list(GET _mdp_months ${_mdp_month_at} _mdp_month_name)
  set(MDP_COMPILED_ON "${_mdp_weekday_name}, ${_mdp_day} ${_mdp_month_name} ${_mdp_rest}")
endif()

# The version description; without a file, one made from the project's version.
if(EXISTS "${MDP_VERSION_INFO_FILE}")
  file(READ "${MDP_VERSION_INFO_FILE}" MDP_VERSION_INFO_JSON)
  string(STRIP "${MDP_VERSION_INFO_JSON}" MDP_VERSION_INFO_JSON)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MDP_VERSION_INFO_FILE}")
else()
  set(_mdp_v "\"Major\":${PROJECT_VERSION_MAJOR},\"Minor\":${PROJECT_VERSION_MINOR},\"Patch\":${PROJECT_VERSION_PATCH},\"Build\":0")
  set(MDP_VERSION_INFO_JSON "{\"FixedFileInfo\":{\"FileVersion\":{${_mdp_v}},\"ProductVersion\":{${_mdp_v}},\"FileType\":\"01\"},\"StringFileInfo\":{\"FileDescription\":\"Malware detection plugin\",\"LegalCopyright\":\"\",\"OriginalFilename\":\"malware-detection-plugin.exe\",\"ProductVersion\":\"${PROJECT_VERSION}\",\"ProductName\":\"Malware Detection Plugin\"},\"VarFileInfo\":{\"Translation\":{\"LangID\":\"0409\"}}}")
endif()
