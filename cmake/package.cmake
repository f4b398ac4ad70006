# Installation and the Debian package: the tool, its manual page and the
# licence. The page's version comes from project(VERSION) and its date from
# the sources (SOURCE_DATE_EPOCH, else the last commit, else the page's own
# modification time), so that neither is typed twice.
include(GNUInstallDirs)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP B64_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE B64_DATE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
    if(git_failed)
      set(B64_DATE "")
    endif()
  endif()
  if(NOT B64_DATE)
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/doc/b64.1 B64_DATE "%Y-%m-%d" UTC)
  endif()
endif()
configure_file(doc/b64.1 ${PROJECT_BINARY_DIR}/doc/b64.1 @ONLY)

# Debian keeps manual pages compressed; gzip -n leaves no time stamp in them.
find_program(B64_GZIP gzip)
if(B64_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/b64.1.gz
                     COMMAND ${B64_GZIP} -9nc ${PROJECT_BINARY_DIR}/doc/b64.1 >
                             ${PROJECT_BINARY_DIR}/doc/b64.1.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/doc/b64.1 VERBATIM)
  add_custom_target(b64_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/b64.1.gz)
  set(b64_manual_page ${PROJECT_BINARY_DIR}/doc/b64.1.gz)
else()
  set(b64_manual_page ${PROJECT_BINARY_DIR}/doc/b64.1)
endif()

install(TARGETS b64 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${b64_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME b64)
set(CPACK_PACKAGE_VENDOR "The b64 developers")
set(CPACK_PACKAGE_CONTACT "The b64 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "b64 encodes a file into Base64 text (72 characters a line) and decodes the text back \
into the bytes it stands for, streaming in constant memory. Its decoder is lenient: line \
breaks anywhere, padding in any group and text that ends inside a group all decode.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The target's architecture, which a cross build does not share with dpkg.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# The libraries a dynamically linked tool needs (found by dpkg-shlibdeps,
# which knows only this machine's); a static one needs none.
if(NOT B64_STATIC AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
