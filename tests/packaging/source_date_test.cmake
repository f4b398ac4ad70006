# The sources' date as cmake/source-date.cmake takes it, probed in a child
# cmake for each environment, against trees made here:
#   cmake -DMODULE=cmake/source-date.cmake -DCASE=plain|git -P source_date_test.cmake
# CASE plain: SOURCE_DATE_EPOCH (set, empty, not a number) and NEWS in a
# folder that is no git checkout; CASE git: the last commit of a checkout,
# and NEWS again in a folder inside one, in one without a commit, in one
# that git refuses (another user's) and where git cannot be found.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ENV{TMPDIR} OR "$ENV{TMPDIR}" STREQUAL "")
  set(tmp /tmp)
else()
  set(tmp $ENV{TMPDIR})
endif()
string(RANDOM LENGTH 12 suffix)
set(work ${tmp}/b64-source-date-${suffix})
file(MAKE_DIRECTORY ${work})

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

file(WRITE ${work}/probe.cmake
     "cmake_minimum_required(VERSION 3.25)\n"
     "include(\"${MODULE}\")\n"
     "b64_source_epoch(epoch origin \"\${DIR}\")\n"
     "message(\"epoch=\${epoch}\")\n"
     "message(\"origin=\${origin}\")\n")
# The newest version's day first, as NEWS has it.
set(news "b64 9.9.9 (2000-02-29)\n\n  * A change.\n\nb64 9.9.8 (1999-12-31)\n\n  * The first.\n")
set(news_epoch 951782400)

# probe(DIR EXPECT_EPOCH ORIGIN_REGEX ENV...): the child's answer in DIR
# with the environment changed as `cmake -E env` takes it.
function(probe dir expect origin_regex)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${CMAKE_COMMAND} -DDIR=${dir}
                          -P ${work}/probe.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${dir} with ${ARGN}: status ${status}: ${err}")
    return()
  endif()
  if(NOT err MATCHES "epoch=([^\n]*)\norigin=([^\n]*)")
    fail("${dir} with ${ARGN}: no answer in: ${err}")
    return()
  endif()
  set(epoch "${CMAKE_MATCH_1}")
  set(origin "${CMAKE_MATCH_2}")
  if(NOT epoch STREQUAL expect)
    fail("${dir} with ${ARGN}: epoch ${epoch}, expected ${expect}")
  endif()
  if(NOT origin MATCHES "${origin_regex}")
    fail("${dir} with ${ARGN}: origin '${origin}' does not match '${origin_regex}'")
  endif()
endfunction()

if(CASE STREQUAL "plain")
  file(WRITE ${work}/tree/NEWS "${news}")
  probe(${work}/tree 1000000000 "^SOURCE_DATE_EPOCH$" SOURCE_DATE_EPOCH=1000000000)
  probe(${work}/tree 0 "^SOURCE_DATE_EPOCH$" SOURCE_DATE_EPOCH=0)
  probe(${work}/tree ${news_epoch} "^the newest version in NEWS \\(.*no SOURCE_DATE_EPOCH\\)$"
        --unset=SOURCE_DATE_EPOCH)
  probe(${work}/tree ${news_epoch} "^the newest version in NEWS" SOURCE_DATE_EPOCH=)
  # Other days of the calendar: the turn of a year, and a leap day.
  foreach(day "1970-01-01=0" "1999-12-31=946598400" "2024-02-29=1709164800"
          "2026-12-19=1797638400" "2100-03-01=4107542400")
    string(REPLACE "=" ";" day "${day}")
    list(GET day 0 date)
    list(GET day 1 seconds)
    file(WRITE ${work}/day/NEWS "b64 1.0.0 (${date})\n")
    probe(${work}/day ${seconds} "NEWS" --unset=SOURCE_DATE_EPOCH)
  endforeach()
  # A value that is not a number of seconds stops the configure step.
  foreach(bad "yesterday" "12 34" "-5" "1.5")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "SOURCE_DATE_EPOCH=${bad}" ${CMAKE_COMMAND}
                            -DDIR=${work}/tree -P ${work}/probe.cmake
                    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
    if(status EQUAL 0 OR NOT err MATCHES "SOURCE_DATE_EPOCH must be a whole number")
      fail("SOURCE_DATE_EPOCH='${bad}' was taken: ${err}")
    endif()
  endforeach()
elseif(CASE STREQUAL "git")
  find_program(git git)
  if(NOT git)
    message("SKIPPED: git is not installed")
    file(REMOVE_RECURSE ${work})
    return()
  endif()
  set(git_env GIT_CONFIG_NOSYSTEM=1 HOME=${work} GIT_AUTHOR_DATE=@1234567890+0000
              GIT_COMMITTER_DATE=@1234567890+0000)
  function(run_git dir)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${git_env} ${git} -c user.name=t
                            -c user.email=t@example.org ${ARGN}
                    WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_VARIABLE err
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "git ${ARGN}: ${err}")
    endif()
  endfunction()
  file(WRITE ${work}/empty/NEWS "${news}")
  run_git(${work}/empty init -q)
  file(WRITE ${work}/repo/NEWS "${news}")
  file(WRITE ${work}/repo/inner/NEWS "b64 1.0.0 (1999-12-31)\n")
  run_git(${work}/repo init -q)
  run_git(${work}/repo add NEWS inner/NEWS)
  run_git(${work}/repo commit -q -m first)
  set(env HOME=${work} GIT_CONFIG_NOSYSTEM=1 --unset=SOURCE_DATE_EPOCH)
  probe(${work}/repo 1234567890 "^the last commit$" ${env})
  probe(${work}/repo 1000000000 "^SOURCE_DATE_EPOCH$" ${env} SOURCE_DATE_EPOCH=1000000000)
  # A folder inside a checkout, as an unpacked archive kept in one, is not
  # dated by that checkout's commits.
  probe(${work}/repo/inner 946598400 "^the newest version in NEWS \\(not a git checkout," ${env})
  probe(${work}/empty ${news_epoch} "^the newest version in NEWS \\(a git checkout without a commit,"
        ${env})
  # A checkout of another user, which git refuses to read (as root only,
  # who alone can give it away).
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    file(COPY ${work}/repo DESTINATION ${work}/theirs)
    execute_process(COMMAND chown -R 12345:12345 ${work}/theirs/repo RESULT_VARIABLE status)
    if(status EQUAL 0)
      probe(${work}/theirs/repo ${news_epoch} "^the newest version in NEWS \\(git refuses" ${env})
    endif()
  endif()
  # Without git on the PATH (script mode looks nowhere else).
  file(MAKE_DIRECTORY ${work}/no-programs)
  probe(${work}/repo ${news_epoch} "^the newest version in NEWS \\(git is not installed," ${env}
        PATH=${work}/no-programs)
else()
  message(FATAL_ERROR "CASE must be plain or git, not '${CASE}'")
endif()

file(REMOVE_RECURSE ${work})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the cases failed")
endif()
