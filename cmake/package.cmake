# Installation and the Debian package: the tool, its manual page, the
# changelog, the copyright and the licence. The page's version comes from
# project(VERSION); the page's date and the time stamps in the package come
# from the sources (SOURCE_DATE_EPOCH, else the last commit, else the
# newest version's date in NEWS: cmake/source-date.cmake), so that neither
# is typed twice and two packages built from one tree are the same bytes.
include(GNUInstallDirs)

# The package's contact: a packager sets their own at configure time. The
# default only holds its place; the step after CPack warns while a package
# names it (packaging/finish-deb.cmake), where builds for tests and
# development, which name it too, stay quiet.
set(b64_placeholder_maintainer "The b64 developers <b64@example.org>")
set(B64_MAINTAINER "${b64_placeholder_maintainer}"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
if(NOT B64_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "B64_MAINTAINER must read Name <address>, not '${B64_MAINTAINER}'")
endif()
if(B64_MAINTAINER STREQUAL b64_placeholder_maintainer)
  message(STATUS "Maintainer: ${B64_MAINTAINER}, a placeholder "
                 "(a packager gives their own: -DB64_MAINTAINER=\"Name <address>\")")
else()
  message(STATUS "Maintainer: ${B64_MAINTAINER}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/source-date.cmake)
b64_source_epoch(B64_EPOCH b64_epoch_origin ${PROJECT_SOURCE_DIR})
b64_format_epoch(B64_DATE ${B64_EPOCH} "%Y-%m-%d")
message(STATUS "Date of the manual page and the package: ${B64_DATE}, from ${b64_epoch_origin}")
# The page names the maintainer as the place to report a fault, as one
# quoted argument: roff reads a backslash as an escape, wants a hyphen that
# is typed as \- and a quote inside quotes as \(dq.
string(REPLACE "\\" "\\e" B64_MAINTAINER_ROFF "${B64_MAINTAINER}")
string(REPLACE "-" "\\-" B64_MAINTAINER_ROFF "${B64_MAINTAINER_ROFF}")
string(REPLACE "\"" "\\(dq" B64_MAINTAINER_ROFF "${B64_MAINTAINER_ROFF}")
configure_file(doc/b64.1.in ${PROJECT_BINARY_DIR}/doc/b64.1 @ONLY)

# The package's changelog is NEWS in Debian's changelog form: each heading
# "b64 VERSION (YYYY-MM-DD)" starts an entry, its lines as they are, closed
# by the maintainer and that day; blank lines are the form's own.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS b64_news_lines)
set(b64_changelog "")
set(b64_entry_end "")
set(b64_news_versions "")
foreach(line IN LISTS b64_news_lines)
  if(line MATCHES "^b64 ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    list(APPEND b64_news_versions ${CMAKE_MATCH_1})
    string(APPEND b64_changelog "${b64_entry_end}b64 (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    b64_epoch_of_day(seconds ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    b64_format_epoch(day ${seconds} "%a, %d %b %Y %H:%M:%S +0000")
    set(b64_entry_end "\n -- ${B64_MAINTAINER}  ${day}\n\n")
  elseif(b64_news_versions AND NOT line STREQUAL "")
    string(APPEND b64_changelog "${line}\n")
  endif()
endforeach()
string(APPEND b64_changelog "${b64_entry_end}")
if(NOT b64_news_versions)
  message(FATAL_ERROR "NEWS has no heading of the form 'b64 VERSION (YYYY-MM-DD)'")
endif()
list(GET b64_news_versions 0 b64_news_latest)
if(NOT b64_news_latest STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS begins with ${b64_news_latest}; project(VERSION) is ${PROJECT_VERSION}")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/doc/changelog "${b64_changelog}")

# A static tool carries the C library's code: the package says which one
# (Built-Using) and under which licence. The version is that of the glibc
# source that built the libc.a this build links, asked of dpkg: the package
# that holds libc.a comes from glibc itself (libc6-dev), or, for a cross
# build, names that glibc in its own Built-Using (libc6-dev-arm64-cross).
set(B64_GLIBC_VERSION "")
if(B64_STATIC)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
                  OUTPUT_VARIABLE b64_libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(b64_libc)
    file(REAL_PATH "${b64_libc}" b64_libc)
  endif()
  find_program(B64_DPKG_QUERY dpkg-query)
  if(B64_DPKG_QUERY AND EXISTS "${b64_libc}")
    execute_process(COMMAND ${B64_DPKG_QUERY} -S ${b64_libc} OUTPUT_VARIABLE b64_libc_owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE ":[^:]*$" "" b64_libc_owner "${b64_libc_owner}")
    if(b64_libc_owner)
      execute_process(COMMAND ${B64_DPKG_QUERY} -W "-f=\${source:Package}|\${source:Version}|\${Built-Using}"
                              ${b64_libc_owner}
                      OUTPUT_VARIABLE b64_libc_source OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(b64_libc_source MATCHES "^glibc\\|([^|]+)\\|")
        set(B64_GLIBC_VERSION ${CMAKE_MATCH_1})
      elseif(b64_libc_source MATCHES "glibc \\(= ([^)]+)\\)")
        set(B64_GLIBC_VERSION ${CMAKE_MATCH_1})
      endif()
    endif()
  endif()
  if(B64_GLIBC_VERSION STREQUAL "")
    message(WARNING "No Debian glibc package holds ${b64_libc}: the Debian package of this "
                    "static tool will not name the C library it carries")
  endif()
endif()

# The copyright in Debian's machine-readable form, from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE b64_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" b64_holder "${b64_license}")
set(b64_holder ${CMAKE_MATCH_1})
string(FIND "${b64_license}" "Permission" b64_terms_start)
string(SUBSTRING "${b64_license}" ${b64_terms_start} -1 b64_terms)
string(STRIP "${b64_terms}" b64_terms)
string(REPLACE "\n\n" "\n.\n" b64_terms "${b64_terms}")
string(REPLACE "\n" "\n " b64_terms "${b64_terms}")
set(b64_libc_comment "")
set(b64_libc_licence "")
if(B64_GLIBC_VERSION)
  string(CONCAT b64_libc_comment
      "Comment: usr/bin/b64 is linked statically with the GNU C Library, glibc\n"
      " ${B64_GLIBC_VERSION} (the Built-Using field names its source), whose code in\n"
      " it is Copyright Free Software Foundation, Inc. and others, under\n"
      " LGPL-2.1+ (below).\n")
  string(CONCAT b64_libc_licence
      "\n"
      "License: LGPL-2.1+\n"
      " This library is free software; you can redistribute it and/or\n"
      " modify it under the terms of the GNU Lesser General Public\n"
      " License as published by the Free Software Foundation; either\n"
      " version 2.1 of the License, or (at your option) any later version.\n"
      " .\n"
      " On Debian systems, the complete text of the GNU Lesser General\n"
      " Public License version 2.1 can be found in\n"
      " /usr/share/common-licenses/LGPL-2.1.\n")
endif()
string(CONCAT b64_copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: b64\n"
       "${b64_libc_comment}"
       "\n"
       "Files: *\n"
       "Copyright: ${b64_holder}\n"
       "License: Expat\n"
       " ${b64_terms}\n"
       "${b64_libc_licence}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright "${b64_copyright}")

# Debian keeps manual pages and changelogs compressed; gzip -n leaves no
# time stamp in them.
find_program(B64_GZIP gzip)
set(b64_docs ${PROJECT_BINARY_DIR}/doc/b64.1 ${PROJECT_BINARY_DIR}/doc/changelog)
if(B64_GZIP)
  set(b64_compressed "")
  foreach(doc IN LISTS b64_docs)
    add_custom_command(OUTPUT ${doc}.gz COMMAND ${B64_GZIP} -9nc ${doc} > ${doc}.gz
                       DEPENDS ${doc} VERBATIM)
    list(APPEND b64_compressed ${doc}.gz)
  endforeach()
  add_custom_target(b64_docs ALL DEPENDS ${b64_compressed})
  set(b64_docs ${b64_compressed})
endif()
list(GET b64_docs 0 b64_manual_page)
list(GET b64_docs 1 b64_changelog_file)

# Every rule belongs to the component "b64", and CPack installs that
# component by name (CPACK_INSTALL_CMAKE_PROJECTS below), so its staging
# install writes install_manifest_b64.txt: install_manifest.txt stays the
# record of the user's own `cmake --install`, the one to uninstall with.
install(TARGETS b64 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT b64)
# A stripped tool keeps no compiler identification either, as Debian's
# strip leaves it.
if(CMAKE_OBJCOPY)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/b64\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT b64)
endif()
install(FILES ${b64_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT b64)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT b64)
install(FILES ${b64_changelog_file} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT b64)
# The lintian overrides mean something only in the package: CPack's own
# installation step runs this script (with DESTDIR set to its staging
# folder), `cmake --install` does not.
file(WRITE ${PROJECT_BINARY_DIR}/b64_cpack_install.cmake
     "file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/lintian-overrides\"\n"
     "     DESTINATION \"\${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"\n"
     "     RENAME b64 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)\n")
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/b64_cpack_install.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};b64;b64;/")

# `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME b64)
set(CPACK_PACKAGE_VENDOR "The b64 developers")
set(CPACK_PACKAGE_CONTACT "${B64_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "b64 encodes a file into Base64 text, 72 characters a line, and decodes
the text back into the bytes it stands for. It streams in constant memory,
so files of any size and pipes convert alike, and it is as fast as a file
copy. Failures are reported in one line with exit status 1, and an output
that is the input is refused before anything is written.
.
The decoder is lenient: line breaks anywhere, padding in any group and a
text that ends inside a group all decode.")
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
# The time stamps of the package's files, unless the caller gives them.
file(WRITE ${PROJECT_BINARY_DIR}/b64_cpack.cmake
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${B64_EPOCH})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/b64_cpack.cmake)
# CPack has no variable for Built-Using, so a step after it adds the field
# and builds the package again with dpkg-deb (packaging/finish-deb.cmake).
set(CPACK_B64_BUILT_USING "")
if(B64_GLIBC_VERSION)
  set(CPACK_B64_BUILT_USING "glibc (= ${B64_GLIBC_VERSION})")
endif()
set(CPACK_B64_PLACEHOLDER_MAINTAINER "${b64_placeholder_maintainer}")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-deb.cmake)
set(CPACK_GENERATOR DEB)
include(CPack)
