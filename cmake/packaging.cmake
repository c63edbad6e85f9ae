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
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${MDP_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${MDP_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # Under the prefix /usr (the package) the configuration lives in /etc, elsewhere in the
  # prefix's etc/, so that `cmake --install --prefix DIR` keeps everything inside DIR.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_mdp_etc ${CMAKE_INSTALL_FULL_SYSCONFDIR})
  else()
    set(_mdp_etc ${CMAKE_INSTALL_SYSCONFDIR})
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/examples/plugin-config.json
          DESTINATION ${_mdp_etc}/${MDP_PACKAGE_NAME})

  set(MDP_UNIT_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
  set(MDP_UNIT_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/malware-detection-plugin.service.in
                 ${CMAKE_BINARY_DIR}/packaging/malware-detection-plugin.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/malware-detection-plugin.service
          DESTINATION lib/systemd/system)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/malware-detection-plugin.tmpfiles
          DESTINATION lib/tmpfiles.d RENAME malware-detection-plugin.conf)

  # The manual page: the guides above behind a short header, turned into roff at build time.
  find_program(MDP_GO_MD2MAN go-md2man)
  if(MDP_GO_MD2MAN)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man-header.md.in
                   ${CMAKE_BINARY_DIR}/packaging/man-header.md @ONLY)
    set(_mdp_man ${CMAKE_BINARY_DIR}/packaging/malware-detection-plugin.1)
    string(REPLACE ";" "|" _mdp_docs "${MDP_DOCS}")
    add_custom_command(OUTPUT ${_mdp_man}
      COMMAND ${CMAKE_COMMAND} -DHEADER=${CMAKE_BINARY_DIR}/packaging/man-header.md
              -DOUTPUT=${_mdp_man} -DMD2MAN=${MDP_GO_MD2MAN} "-DDOCS=${_mdp_docs}"
              -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${MDP_DOCS} ${CMAKE_BINARY_DIR}/packaging/man-header.md
              ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
      COMMENT "Manual page from docs/" VERBATIM)
    add_custom_target(man_page ALL DEPENDS ${_mdp_man})
    install(FILES ${_mdp_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "go-md2man not found: no manual page (scripts/install-deps installs it)")
  endif()
endif()

set(CPACK_PACKAGE_NAME ${MDP_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${MDP_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR "Malware Detection Plugin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Malware-detection plugin driven by a host agent over named pipes")
set(CPACK_PACKAGE_CONTACT "Malware Detection Plugin developers <maintainers@localhost>")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${MDP_PACKAGE_NAME}-${MDP_PRODUCT_VERSION}-windows-x64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, zlib1g")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/conffiles.in
                 ${CMAKE_BINARY_DIR}/packaging/conffiles @ONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles
      ${CMAKE_SOURCE_DIR}/packaging/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
