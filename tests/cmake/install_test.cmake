# `cmake --install` of the build tree BUILD, twice, into folders below WORK: an edited
# configuration survives the second install, the example is installed beside the docs every
# time, and the unit names the program and the configuration where they were installed, for a
# prefix of its own and for the package's prefix /usr (under DESTDIR).
file(REMOVE_RECURSE "${WORK}")

function(install_into prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix}: ${rc}\n${out}")
  endif()
endfunction()

function(expect_file path content)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
  file(READ "${path}" text)
  if(NOT text STREQUAL content)
    message(FATAL_ERROR "${path} holds:\n${text}\nexpected:\n${content}")
  endif()
endfunction()

function(expect_exec_start unit line)
  file(STRINGS "${unit}" exec REGEX "^ExecStart=")
  if(NOT exec STREQUAL "ExecStart=${line}")
    message(FATAL_ERROR "${unit}: ${exec}, expected ExecStart=${line}")
  endif()
endfunction()

file(READ "${SOURCE}/examples/plugin-config.json" example)
set(edited "{\"logLevel\": \"DEBUG\"}\n")

# A prefix of its own: everything inside it.
set(prefix "${WORK}/prefix")
install_into("${prefix}")
set(conf "${prefix}/etc/malware-detection-plugin/plugin-config.json")
expect_file("${conf}" "${example}")
file(WRITE "${conf}" "${edited}")
install_into("${prefix}")
expect_file("${conf}" "${edited}")
expect_file("${prefix}/share/doc/malware-detection-plugin/examples/plugin-config.json" "${example}")
expect_exec_start("${prefix}/lib/systemd/system/malware-detection-plugin.service"
                  "${prefix}/bin/malware-detection-plugin ${conf}")

# The package's prefix: the configuration in /etc.
set(ENV{DESTDIR} "${WORK}/destdir")
install_into(/usr)
set(conf "${WORK}/destdir/etc/malware-detection-plugin/plugin-config.json")
expect_file("${conf}" "${example}")
file(WRITE "${conf}" "${edited}")
install_into(/usr)
expect_file("${conf}" "${edited}")
expect_exec_start("${WORK}/destdir/usr/lib/systemd/system/malware-detection-plugin.service"
                  "/usr/bin/malware-detection-plugin /etc/malware-detection-plugin/plugin-config.json")
file(REMOVE_RECURSE "${WORK}")
