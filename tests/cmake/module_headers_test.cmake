# cmake -DBUILD_DIR=<build> -DSOURCE_ROOT=<root> -DWORK_DIR=<dir> -P module_headers_test.cmake
# The compiler holds the layers: a file compiled the way a module's own source is (its command
# in compile_commands.json) finds the headers of its own module and of the modules it links,
# and no header of a higher layer, nor another module's detail/ header.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(READ ${BUILD_DIR}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")

# The compile command of `source` (from the root), as a list.
function(command_of source out)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file STREQUAL "${SOURCE_ROOT}/${source}")
      string(JSON line GET "${commands}" ${i} command)
      string(JSON dir GET "${commands}" ${i} directory)
      separate_arguments(args UNIX_COMMAND "${line}")
      set(${out} "${args}" PARENT_SCOPE)
      set(${out}_dir "${dir}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no compile command for ${source}")
endfunction()

# Compiles a file that includes `header` with the command of `source`; `expected` is "found" or
# "not found".
function(expect source header expected)
  command_of(${source} args)
  # The command without its output and input: -o <object> -c <source>.
  set(kept "")
  set(skip 0)
  foreach(arg IN LISTS args)
    if(skip)
      set(skip 0)
    elseif(arg STREQUAL "-o" OR arg STREQUAL "-c")
      set(skip 1)
    elseif(NOT arg MATCHES "^-(MD|MT|MF)$" AND NOT arg MATCHES "\\.d$")
      list(APPEND kept "${arg}")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${source}-${header}" name)
  file(WRITE ${WORK_DIR}/${name}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${kept} -fsyntax-only ${WORK_DIR}/${name}.cpp
    WORKING_DIRECTORY ${args_dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(got "found")
  elseif(out MATCHES "No such file or directory")
    set(got "not found")
  else()
    message(SEND_ERROR "${source} including ${header} failed otherwise:\n${out}")
    return()
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${source} including ${header}: ${got}, expected ${expected}\n${out}")
  endif()
endfunction()

# source of the module                   header                                  outcome
expect(common/runtime/base/format.cpp   common/runtime/base/format.hpp          found)
expect(common/runtime/base/format.cpp   platform/base/error.hpp                 found)
expect(common/runtime/base/format.cpp   src/config/config.hpp                   "not found")
expect(common/runtime/base/format.cpp   common/namedpipes/pipe.hpp              "not found")
expect(platform/watch/places.cpp        common/runtime/base/format.hpp          "not found")
expect(src/reporter/reporter.cpp        common/namedpipes/pipe.hpp              found)
expect(src/reporter/reporter.cpp        common/namedpipes/detail/claim.hpp      "not found")
expect(common/namedpipes/pipe.cpp       common/namedpipes/detail/claim.hpp      found)
expect(src/reporter/reporter.cpp        tools/plugin-host/options.hpp           "not found")
