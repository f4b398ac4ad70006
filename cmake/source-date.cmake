# The date of the sources, which the manual page and the package's time
# stamps take, so that two builds of one tree are the same bytes. Included
# by cmake/package.cmake, and by tests/packaging in script mode.

# b64_format_epoch(VAR EPOCH FORMAT): string(TIMESTAMP) of a given time,
# which it takes only from SOURCE_DATE_EPOCH.
function(b64_format_epoch var epoch format)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP text "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  if(saved STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# b64_epoch_of_day(VAR YYYY MM DD): the seconds from 1970-01-01 to that
# day's midnight UTC, in the proleptic Gregorian calendar.
function(b64_epoch_of_day var year month day)
  math(EXPR y "${year}")
  math(EXPR m "1${month} - 100")  # "08" is no octal number here
  math(EXPR d "1${day} - 100")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR days "${era} * 146097 + ${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy} - 719468")
  math(EXPR seconds "${days} * 86400")
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()

# b64_source_epoch(EPOCH_VAR ORIGIN_VAR SOURCE_DIR): the sources' time in
# seconds since 1970, and where it came from, in this order:
# - SOURCE_DATE_EPOCH, when set and not empty (the reproducible-builds
#   convention; a packager's own choice);
# - the last commit, when SOURCE_DIR is the top of a git checkout (not a
#   folder inside some other checkout, such as an unpacked archive kept in
#   one) and git is installed;
# - else midnight UTC of the newest version's date in NEWS: a tree without
#   its history still gives every build the same date, where the files'
#   own times would differ from one unpacking to the next.
function(b64_source_epoch epoch_var origin_var source_dir)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, "
                          "not '$ENV{SOURCE_DATE_EPOCH}'")
    endif()
    set(${epoch_var} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    set(${origin_var} "SOURCE_DATE_EPOCH" PARENT_SCOPE)
    return()
  endif()
  set(why "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE top
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE refusal RESULT_VARIABLE failed)
    if(failed AND refusal MATCHES "dubious ownership")
      set(why "git refuses a checkout owned by another user: see git's safe.directory")
    endif()
    if(NOT failed)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" here)
      if(top STREQUAL here)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                        WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE epoch
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
        if(NOT failed AND epoch MATCHES "^[0-9]+$")
          set(${epoch_var} ${epoch} PARENT_SCOPE)
          set(${origin_var} "the last commit" PARENT_SCOPE)
          return()
        endif()
        set(why "a git checkout without a commit")
      endif()
    endif()
    if(NOT why)
      set(why "not a git checkout")
    endif()
  else()
    set(why "git is not installed")
  endif()
  file(STRINGS ${source_dir}/NEWS heading LIMIT_COUNT 1
       REGEX "^b64 [^ ]+ \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$")
  if(NOT heading MATCHES "\\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
    message(FATAL_ERROR "NEWS has no heading of the form 'b64 VERSION (YYYY-MM-DD)'")
  endif()
  b64_epoch_of_day(epoch ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  set(${epoch_var} ${epoch} PARENT_SCOPE)
  set(${origin_var} "the newest version in NEWS (${why}, and no SOURCE_DATE_EPOCH)" PARENT_SCOPE)
endfunction()
