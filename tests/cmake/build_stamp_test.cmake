# cmake -DSOURCE_ROOT=<root> -DWORK_DIR=<dir> -P build_stamp_test.cmake
# The build stamp in a scratch checkout: a new commit is named by the next build without a new
# configure, a build of the same commit leaves the header alone, and the command line's values
# replace the checkout's and the clock's.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/checkout)
find_package(Git REQUIRED)
function(git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -c user.name=t -c user.email=t@example.org ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR}/checkout OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(git_out "${out}" PARENT_SCOPE)
endfunction()
function(stamp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR}/checkout
    -DOUTPUT=${WORK_DIR}/stamp.hpp ${ARGN} -P ${SOURCE_ROOT}/cmake/build_stamp.cmake
    COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${WORK_DIR}/stamp.hpp header)
  set(header "${header}" PARENT_SCOPE)
endfunction()
function(expect text)
  string(FIND "${header}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "missing [${text}] in:\n${header}")
  endif()
endfunction()

git(init -q .)
git(commit -q --allow-empty -m one)
git(rev-parse HEAD)
set(first "${git_out}")
stamp()
expect("kCommitSHA[] = \"${first}\";")
if(NOT header MATCHES "kCompiledOn\\[\\] = \"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9][0-9] [A-Z][a-z][a-z] [0-9]+ [0-9:]+ \\+0000\";")
  message(SEND_ERROR "no RFC 1123 build time in:\n${header}")
endif()

# The same commit again: the header (here marked by hand) is not rewritten.
string(REGEX REPLACE "kCompiledOn\\[\\] = \"[^\"]*\"" "kCompiledOn[] = \"marked\"" marked "${header}")
file(WRITE ${WORK_DIR}/stamp.hpp "${marked}")
stamp()
expect("kCompiledOn[] = \"marked\";")

git(commit -q --allow-empty -m two)
git(rev-parse HEAD)
stamp()
expect("kCommitSHA[] = \"${git_out}\";")
if(header MATCHES "marked")
  message(SEND_ERROR "a new commit kept the old build time:\n${header}")
endif()

stamp(-DCOMMIT_SHA=abc -DCOMPILED_ON=Thu,\ 01\ Jan\ 1970\ 00:00:00\ +0000)
expect("kCommitSHA[] = \"abc\";")
expect("kCompiledOn[] = \"Thu, 01 Jan 1970 00:00:00 +0000\";")
