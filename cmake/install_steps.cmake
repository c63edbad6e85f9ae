# Install-time steps whose result depends on the prefix the files land under, known only when
# they are installed (a package sets it then). Run by `cmake --install` and by CPack, with
# MDP_SOURCE_DIR, MDP_BINARY_DIR, MDP_BINDIR and MDP_STRIP set by the build.
#
# Under the prefix /usr (the package) the configuration lives in /etc, elsewhere in the
# prefix's etc/, so that `cmake --install --prefix DIR` keeps everything inside DIR.
set(_name malware-detection-plugin)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_etc "/etc/${_name}")
else()
  set(_etc "${CMAKE_INSTALL_PREFIX}/etc/${_name}")
endif()

# The example becomes the configuration only when there is none: an edited configuration is
# never replaced (the example itself is always installed among the docs).
if(EXISTS "$ENV{DESTDIR}${_etc}/plugin-config.json")
  message(STATUS "Kept: $ENV{DESTDIR}${_etc}/plugin-config.json (an installed configuration "
                 "is never replaced; the example is in share/doc/${_name}/examples)")
else()
  file(INSTALL "${MDP_SOURCE_DIR}/examples/plugin-config.json" DESTINATION "${_etc}")
endif()

# The unit names the program and the configuration where they are installed.
set(MDP_UNIT_PROGRAM "${CMAKE_INSTALL_PREFIX}/${MDP_BINDIR}/${_name}")
set(MDP_UNIT_CONFIG "${_etc}/plugin-config.json")
configure_file("${MDP_SOURCE_DIR}/packaging/${_name}.service.in"
               "${MDP_BINARY_DIR}/packaging/install/${_name}.service" @ONLY)
file(INSTALL "${MDP_BINARY_DIR}/packaging/install/${_name}.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")

# The package's init script, for systems without systemd: it names /usr/bin and /etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(INSTALL "${MDP_SOURCE_DIR}/packaging/${_name}.init" DESTINATION /etc/init.d
       RENAME ${_name} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# A stripped install (a package) also drops the sections that only say which compiler built
# the program.
if(CMAKE_INSTALL_DO_STRIP AND MDP_STRIP)
  foreach(program ${_name} plugin-host)
    execute_process(COMMAND "${MDP_STRIP}" --remove-section=.comment --remove-section=.note
                            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${MDP_BINDIR}/${program}"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "strip ${program}: ${_rc}")
    endif()
  endforeach()
endif()
