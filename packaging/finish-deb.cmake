# Run by CPack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS).
# CPack has no variable for extra control fields, so this adds Built-Using
# (CPACK_B64_BUILT_USING, the C library of a static tool) to the control file
# and builds the package again with dpkg-deb, Debian's own tool for it. Every
# directory and file is given Debian's modes (755, or 644 for a file that
# nobody may execute), so the package does not follow the packager's umask;
# dpkg-deb clamps the time stamps to SOURCE_DATE_EPOCH and sorts the files,
# so two packages of one commit stay the same bytes. It warns while the
# package names the placeholder maintainer (CPACK_B64_PLACEHOLDER_MAINTAINER).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  find_program(B64_DPKG_DEB dpkg-deb REQUIRED)
  find_program(B64_CHMOD chmod REQUIRED)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    message(FATAL_ERROR "finish-deb: SOURCE_DATE_EPOCH is not set")
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${B64_DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  # The default maintainer only holds the place of the packager's own: a
  # package that names it sends its users' reports nowhere.
  if(CPACK_B64_PLACEHOLDER_MAINTAINER
     AND control MATCHES "\nMaintainer: ([^\n]*)\n"
     AND CMAKE_MATCH_1 STREQUAL CPACK_B64_PLACEHOLDER_MAINTAINER)
    cmake_path(GET deb FILENAME name)
    message(WARNING "finish-deb: ${name} names the placeholder maintainer, ${CMAKE_MATCH_1}, "
                    "in its Maintainer field and its manual page; configure with "
                    "-DB64_MAINTAINER=\"Name <address>\" to name your own")
  endif()
  if(CPACK_B64_BUILT_USING)
    if(control MATCHES "\nBuilt-Using:")
      message(FATAL_ERROR "finish-deb: ${deb} has a Built-Using field already")
    endif()
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_B64_BUILT_USING}\nDescription:" control
                   "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND ${B64_CHMOD} -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${B64_DPKG_DEB} --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
