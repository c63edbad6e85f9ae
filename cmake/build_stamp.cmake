# cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> [-DCOMMIT_SHA=...] [-DCOMPILED_ON=...]
#       -P build_stamp.cmake
# Runs at every build: writes the header with the checkout's commit and the build time, so a
# build after a new commit names that commit without a new configure. While the commit stays
# the same the header is left alone, so a rebuild recompiles and relinks nothing for it.
# COMMIT_SHA and COMPILED_ON, when given, replace what the checkout and the clock say;
# SOURCE_DATE_EPOCH, when set, gives reproducible build times.

if(NOT DEFINED COMMIT_SHA)
  set(COMMIT_SHA "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify HEAD
      WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND sha MATCHES "^[0-9a-f]+$")
      set(COMMIT_SHA "${sha}")
    endif()
  endif()
endif()

set(sha_line "inline constexpr char kCommitSHA[] = \"${COMMIT_SHA}\";")
if(EXISTS "${OUTPUT}" AND NOT DEFINED COMPILED_ON)
  file(READ "${OUTPUT}" old)
  string(FIND "${old}" "${sha_line}" at)
  if(NOT at EQUAL -1)
    return()
  endif()
endif()

# RFC 1123 with a numeric zone, in UTC: "Wed, 04 Jan 2023 09:05:00 +0000". One reading of the
# clock; the English names come from tables, not from the locale.
if(NOT DEFINED COMPILED_ON)
  string(TIMESTAMP now "%w;%m;%d;%Y %H:%M:%S +0000" UTC)
  list(GET now 0 weekday)
  list(GET now 1 month)
  list(GET now 2 day)
  list(GET now 3 rest)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months 01 Jan 02 Feb 03 Mar 04 Apr 05 May 06 Jun 07 Jul 08 Aug 09 Sep 10 Oct 11 Nov 12 Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(FIND months "${month}" month_at)
  math(EXPR month_at "${month_at} + 1")
  list(GET months ${month_at} month_name)
  set(COMPILED_ON "${weekday_name}, ${day} ${month_name} ${rest}")
endif()

file(WRITE "${OUTPUT}.tmp" "// Written by cmake/build_stamp.cmake at build time; do not edit.
#pragma once

namespace app::build {

${sha_line}
inline constexpr char kCompiledOn[] = \"${COMPILED_ON}\";

}  // namespace app::build
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
