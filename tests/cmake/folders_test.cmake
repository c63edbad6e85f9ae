# cmake -DSOURCE_ROOT=<root> -DWORK_DIR=<dir> -P folders_test.cmake
# Configures a small project with mdp_add_folders: a listed folder that is missing and a
# CMakeLists.txt that no listed folder reaches each stop the configure; a nested folder added
# by its parent does not.
file(REMOVE_RECURSE ${WORK_DIR})
set(project ${WORK_DIR}/project)
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(folders_fixture NONE)
include(${SOURCE_ROOT}/cmake/folders.cmake)
string(REPLACE \"|\" \";\" folders \"\${FOLDERS}\")
mdp_add_folders(\${folders})
")
file(WRITE ${project}/a/one/CMakeLists.txt "add_subdirectory(nested)\n")
file(WRITE ${project}/a/one/nested/CMakeLists.txt "")
file(WRITE ${project}/b/CMakeLists.txt "")

# expect_configure(name folders PASSES|FAILS [text]): configures with the folders ("|" between).
function(expect_configure name folders outcome)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/${name} -DFOLDERS=${folders}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(outcome STREQUAL "PASSES" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: the configure failed:\n${out}")
  elseif(outcome STREQUAL "FAILS" AND rc EQUAL 0)
    message(SEND_ERROR "${name}: the configure passed")
  elseif(ARGC GREATER 3 AND NOT out MATCHES "${ARGV3}")
    message(SEND_ERROR "${name}: no [${ARGV3}] in:\n${out}")
  endif()
endfunction()

expect_configure(all_listed "a/one|b" PASSES)
expect_configure(missing "a/one|b|c" FAILS "c/CMakeLists.txt is missing")
file(WRITE ${project}/a/two/CMakeLists.txt "")
expect_configure(unlisted "a/one|b" FAILS "a/two/CMakeLists.txt is built by no one")
