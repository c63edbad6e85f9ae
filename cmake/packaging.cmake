# What `cmake --install` puts where, and the packages CPack makes from it: a Debian package on
# Linux, a zip from the Windows build.
include_guard(GLOBAL)

set(MDP_PACKAGE_NAME malware-detection-plugin)
set(CMAKE_INSTALL_DOCDIR "share/doc/${MDP_PACKAGE_NAME}" CACHE PATH "Documentation folder")
include(GNUInstallDirs)

set(MDP_DOCS ${CMAKE_SOURCE_DIR}/docs/configuration.md ${CMAKE_SOURCE_DIR}/docs/operations.md)
set(MDP_EXAMPLES ${CMAKE_SOURCE_DIR}/examples/plugin-config.json
                 ${CMAKE_SOURCE_DIR}/examples/malware-events.txt)
string(JSON MDP_PRODUCT_VERSION ERROR_VARIABLE _mdp_err
       GET "${MDP_VERSION_INFO_JSON}" StringFileInfo ProductVersion)
if(_mdp_err OR MDP_PRODUCT_VERSION STREQUAL "")
  set(MDP_PRODUCT_VERSION ${PROJECT_VERSION})
endif()

if(WIN32)
  # The zip is one folder: the programs at the top, beside what explains them.
  install(TARGETS malware-detection-plugin plugin-host RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${MDP_DOCS} DESTINATION docs)
  install(FILES ${MDP_EXAMPLES} DESTINATION examples)
else()
  install(TARGETS malware-detection-plugin plugin-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${MDP_DOCS} ${CMAKE_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${MDP_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/malware-detection-plugin.tmpfiles
          DESTINATION lib/tmpfiles.d RENAME malware-detection-plugin.conf)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${MDP_PACKAGE_NAME})
  # What depends on the prefix the files land under is done when they are installed, since a
  # package chooses its prefix then: the configuration (kept when there is one), the unit
  # naming the program and the configuration, the programs' extra sections stripped.
  install(CODE "set(MDP_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(MDP_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
set(MDP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(MDP_STRIP \"${CMAKE_STRIP}\")")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_steps.cmake)

  find_program(MDP_GZIP gzip)
  set(MDP_PACKAGE_MAINTAINER
      "Malware Detection Plugin developers <maintainers@users.noreply.c-seed-2173f0d4.example>"
      CACHE STRING "Maintainer of the Debian package: name and mail address")
  # The package's change log, compressed as Debian keeps it (no name, no time in the header).
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in
                 ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  set(_mdp_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${_mdp_changelog}
    COMMAND ${MDP_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${_mdp_changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${_mdp_changelog})
  install(FILES ${_mdp_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The manual pages: the plugin's is the guides above behind a short header, plugin-host's a
  # page of its own; both turned into roff at build time and compressed.
  find_program(MDP_GO_MD2MAN go-md2man)
  if(MDP_GO_MD2MAN)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man-header.md.in
                   ${CMAKE_BINARY_DIR}/packaging/man-header.md @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/plugin-host.1.md.in
                   ${CMAKE_BINARY_DIR}/packaging/plugin-host.1.md @ONLY)
    set(_mdp_man ${CMAKE_BINARY_DIR}/packaging/malware-detection-plugin.1)
    set(_mdp_host_man ${CMAKE_BINARY_DIR}/packaging/plugin-host.1)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(_mdp_man_script ${CMAKE_SOURCE_DIR}/cmake/man_page.py)
    add_custom_command(OUTPUT ${_mdp_man}
      COMMAND ${Python3_EXECUTABLE} ${_mdp_man_script} ${MDP_GO_MD2MAN} ${_mdp_man}
              ${CMAKE_BINARY_DIR}/packaging/man-header.md
              --footer ${CMAKE_SOURCE_DIR}/packaging/man-footer.md ${MDP_DOCS}
      DEPENDS ${MDP_DOCS} ${CMAKE_BINARY_DIR}/packaging/man-header.md
              ${CMAKE_SOURCE_DIR}/packaging/man-footer.md ${_mdp_man_script}
      COMMENT "Manual page from docs/" VERBATIM)
    add_custom_command(OUTPUT ${_mdp_host_man}
      COMMAND ${Python3_EXECUTABLE} ${_mdp_man_script} ${MDP_GO_MD2MAN} ${_mdp_host_man}
              ${CMAKE_BINARY_DIR}/packaging/plugin-host.1.md
      DEPENDS ${CMAKE_BINARY_DIR}/packaging/plugin-host.1.md ${_mdp_man_script}
      COMMENT "Manual page of plugin-host" VERBATIM)
    set(_mdp_man_gz "")
    foreach(page IN ITEMS ${_mdp_man} ${_mdp_host_man})
      add_custom_command(OUTPUT ${page}.gz COMMAND ${MDP_GZIP} -9nc ${page} > ${page}.gz
        DEPENDS ${page} VERBATIM)
      list(APPEND _mdp_man_gz ${page}.gz)
    endforeach()
    add_custom_target(man_page ALL DEPENDS ${_mdp_man_gz})
    install(FILES ${_mdp_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "go-md2man not found: no manual page (scripts/install-deps installs it)")
  endif()
endif()

set(CPACK_PACKAGE_NAME ${MDP_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${MDP_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR "Malware Detection Plugin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Malware-detection plugin driven by a host agent over named pipes")
set(CPACK_PACKAGE_CONTACT "${MDP_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${MDP_PACKAGE_NAME}-${MDP_PRODUCT_VERSION}-windows-x64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, zlib1g")
  # The extended description; CPack puts the summary above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A long-running console process that a host agent starts and talks to over
named pipes on the same machine (Unix domain sockets on Linux). It reads an
events file, once or following it as it grows, and posts every line as a JSON
message in an HTTP/1.1 request to the agent's client pipe; it serves HTTP/1.1
requests on its own server pipe, where one route stops it; it writes one text
log record per line to the agent's logger pipe.
.
The package holds the plugin, plugin-host (a reference host agent for trying
the plugin and checking its configuration), a hardened systemd unit for agents
that do not start the plugin themselves, the tmpfiles.d entry of the shared
pipe namespace folder /run/mdp-pipes, the guides and the manual pages.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles
      ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
      ${CMAKE_SOURCE_DIR}/packaging/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
