# mdp_add_folders(folder...): adds each folder (relative to the current source folder), and
# fails when a folder is missing or when a CMakeLists.txt below the same top folders is reached
# by none of them: a renamed or forgotten folder stops the configure instead of dropping its
# targets and tests without a word. A folder adds its own subfolders.
include_guard(GLOBAL)

function(mdp_add_folders)
  set(tops "")
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt is missing: "
                          "update the folder list in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    add_subdirectory(${folder})
    string(REGEX REPLACE "/.*" "" top "${folder}")
    list(APPEND tops ${top})
  endforeach()
  list(REMOVE_DUPLICATES tops)
  foreach(top IN LISTS tops)
    file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${top}/CMakeLists.txt)
    foreach(list_file IN LISTS lists)
      _mdp_folder_reached("${list_file}" "${ARGN}")
    endforeach()
  endforeach()
endfunction()

# Fails unless list_file lies in one of the folders or below one.
function(_mdp_folder_reached list_file folders)
  get_filename_component(dir "${list_file}" DIRECTORY)
  foreach(folder IN LISTS folders)
    if(dir STREQUAL folder OR dir MATCHES "^${folder}/")
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${list_file} is built by no one: "
                      "add its folder to the list in ${CMAKE_CURRENT_LIST_FILE}")
endfunction()
