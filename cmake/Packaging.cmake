# Release packages with CPack: a Debian package on Linux, a zip on Windows. ./scripts/package
# builds them into build/dist/.
set(CPACK_PACKAGE_NAME quellmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quellmark developers")
set(CPACK_PACKAGE_CONTACT "Quellmark developers <developers@quellmark.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "firmware update and configuration of fuel-level sensor boards")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # quellmark-<version>-win64.zip: the two programs, a short text on first use and the copyright,
  # at its root.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quellmark-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(TARGETS quellmark-cli RUNTIME DESTINATION .)
  if(TARGET quellmark)
    install(TARGETS quellmark RUNTIME DESTINATION .)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/doc/first-use.txt.in ${PROJECT_BINARY_DIR}/first-use.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/first-use.txt DESTINATION .)
  # What the programs are made of and under which licences (quellmark-cli.exe holds
  # libmicrohttpd, whose licence asks for its notice beside the program).
  configure_file(${PROJECT_SOURCE_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/copyright.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/copyright.txt DESTINATION .)
else()
  # quellmark_<version>_amd64.deb: the programs, the desktop entry and icon, the manual pages and
  # the documentation; the run-time dependencies are read off the programs (dpkg-shlibdeps).
  include(GNUInstallDirs)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The driver of a line's database server, for benches on a line.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The synopsis is the summary above; this is the extended description, one line per line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Quellmark prepares fuel-level sensor boards on a production bench: it\n"
      "updates a board's firmware through its boot loader over a serial port and\n"
      "writes its configuration, advancing a device identifier for the next board.\n"
      "quellmark is the operator window, quellmark-cli the same jobs without one.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quellmark)
  set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
  foreach(page quellmark quellmark-cli)
    configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  endforeach()
  # Manual pages and the changelog are installed compressed, as Debian keeps them.
  set(compressed)
  foreach(file man/quellmark.1 man/quellmark-cli.1 changelog)
    if(file STREQUAL "changelog")
      set(source ${PROJECT_SOURCE_DIR}/doc/changelog)
    else()
      set(source ${PROJECT_BINARY_DIR}/${file})
    endif()
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${file}.gz
                       COMMAND gzip -9nc ${source} > ${PROJECT_BINARY_DIR}/${file}.gz
                       DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/${file}.gz)
  endforeach()
  add_custom_target(quellmark_docs ALL DEPENDS ${compressed})
  install(FILES ${PROJECT_BINARY_DIR}/man/quellmark.1.gz ${PROJECT_BINARY_DIR}/man/quellmark-cli.1.gz
          DESTINATION ${man_dir})
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/doc/copyright
                ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${doc_dir})
endif()

include(CPack)
