# The step after CPack, packaging/finish-deb.cmake, run as CPack runs it on
# small packages made here: it warns while the package names the
# placeholder maintainer and not otherwise, adds Built-Using, and leaves
# the other fields as they were.
#   cmake -DSCRIPT=packaging/finish-deb.cmake -DPLACEHOLDER="Name <address>" -P finish_deb_test.cmake
cmake_minimum_required(VERSION 3.25)
find_program(dpkg_deb dpkg-deb)
if(NOT dpkg_deb)
  message("SKIPPED: dpkg-deb is not installed")
  return()
endif()
if(NOT DEFINED ENV{TMPDIR} OR "$ENV{TMPDIR}" STREQUAL "")
  set(tmp /tmp)
else()
  set(tmp $ENV{TMPDIR})
endif()
string(RANDOM LENGTH 12 suffix)
set(work ${tmp}/b64-finish-deb-${suffix})

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# finish(MAINTAINER BUILT_USING): the step's output on a package naming
# MAINTAINER, in `warning`, and the finished package's control fields.
function(finish maintainer built_using)
  file(REMOVE_RECURSE ${work})
  file(WRITE ${work}/tree/DEBIAN/control
       "Package: b64-probe\nVersion: 1.0\nArchitecture: all\nMaintainer: ${maintainer}\n"
       "Description: a probe\n one line\n")
  file(WRITE ${work}/tree/usr/share/doc/b64-probe/note "a file\n")
  execute_process(COMMAND ${dpkg_deb} --root-owner-group --build ${work}/tree ${work}/probe.deb
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1000000000 ${CMAKE_COMMAND}
                          -DCPACK_PACKAGE_FILES=${work}/probe.deb
                          "-DCPACK_B64_PLACEHOLDER_MAINTAINER=${PLACEHOLDER}"
                          "-DCPACK_B64_BUILT_USING=${built_using}" -P ${SCRIPT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("finish-deb on a package of ${maintainer}: status ${status}: ${err}")
  endif()
  set(warning "${out}${err}" PARENT_SCOPE)
  execute_process(COMMAND ${dpkg_deb} -f ${work}/probe.deb Maintainer Built-Using Description
                  OUTPUT_VARIABLE fields RESULT_VARIABLE status)
  set(fields "${fields}" PARENT_SCOPE)
endfunction()

finish("${PLACEHOLDER}" "")
if(NOT warning MATCHES "CMake Warning" OR NOT warning MATCHES "placeholder")
  fail("no warning for a package of the placeholder maintainer; the step said: ${warning}")
endif()
if(NOT fields STREQUAL "Maintainer: ${PLACEHOLDER}\nDescription: a probe\n one line\n")
  fail("the fields changed: ${fields}")
endif()

foreach(own "Jane Doe <jane@example.org>" "The b64 developers <b64@example.com>")
  finish("${own}" "glibc (= 2.36-9+deb12u13)")
  if(warning MATCHES "placeholder")
    fail("a warning for a package of ${own}: ${warning}")
  endif()
  string(CONCAT expected "Maintainer: ${own}\nBuilt-Using: glibc (= 2.36-9+deb12u13)\n"
         "Description: a probe\n one line\n")
  if(NOT fields STREQUAL expected)
    fail("the fields of a package of ${own}: ${fields}")
  endif()
endforeach()

file(REMOVE_RECURSE ${work})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the cases failed")
endif()
