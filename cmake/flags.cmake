# Compile and link flags of the project's own targets, set on targets rather
# than for the whole directory tree, so that third-party code built here
# (GoogleTest's sources in a cross build) keeps its own.

# Older caches and habits say ON/OFF for the sanitizers.
if(B64_SANITIZE MATCHES "^(ON|On|on|TRUE|True|true|YES|yes|1)$")
  set(B64_SANITIZE "address,undefined")
elseif(B64_SANITIZE MATCHES "^(OFF|Off|off|FALSE|False|false|NO|no|0)$")
  set(B64_SANITIZE "")
endif()

add_library(b64_warnings INTERFACE)
target_compile_options(b64_warnings INTERFACE -Wall -Wextra)

add_library(b64_sanitizers INTERFACE)
if(B64_SANITIZE)
  target_compile_options(b64_sanitizers INTERFACE -fsanitize=${B64_SANITIZE}
                                                  -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(b64_sanitizers INTERFACE -fsanitize=${B64_SANITIZE})
endif()

# Hardened as Debian builds its packages: a strong stack protector, checked
# C library calls (which need the optimiser; under the sanitizers they would
# only hide what those report), format strings that cannot come from data,
# relocations made read-only after an immediate binding, and the
# control-flow protection of the target where the compiler has it (a static
# link keeps the x86 marking only if every object of the C library carries
# it too: doc/hardening.md).
include(CheckCXXCompilerFlag)
add_library(b64_hardening INTERFACE)
target_compile_options(b64_hardening INTERFACE -fstack-protector-strong -Wformat
                                               -Werror=format-security)
if(NOT B64_SANITIZE)
  target_compile_options(b64_hardening INTERFACE
                         $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  check_cxx_compiler_flag(-fcf-protection=full B64_HAS_CF_PROTECTION)
  if(B64_HAS_CF_PROTECTION)
    target_compile_options(b64_hardening INTERFACE -fcf-protection=full)
  endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  check_cxx_compiler_flag(-mbranch-protection=standard B64_HAS_BRANCH_PROTECTION)
  if(B64_HAS_BRANCH_PROTECTION)
    target_compile_options(b64_hardening INTERFACE -mbranch-protection=standard)
  endif()
endif()
target_link_options(b64_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)

# Everything the project builds (tool, tests, fuzz targets, benchmarks) links this.
add_library(b64_project_flags INTERFACE)
target_link_libraries(b64_project_flags INTERFACE b64_warnings b64_sanitizers b64_hardening)

# The tool's own code throws nothing, needs no run-time type information and
# meets its function-local statics on one thread (the kernel's choice is
# made before the writer thread starts, and that thread only writes):
# without guards on them nothing in it calls the C++ run-time library, so a
# static link takes none of it.
set(B64_TOOL_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# A static position-independent tool starts in less than half the time of one
# that loads libstdc++, libm, libgcc_s and libc (doc/performance.md, "Start-up").
# Sanitizer run-times need the dynamic loader, and Android's tool links
# against the platform's C library.
include(CMakeDependentOption)
cmake_dependent_option(B64_STATIC "Link the tool as a static position-independent executable" ON
                       "NOT B64_SANITIZE;NOT ANDROID" OFF)

# b64_use_project_flags(DIR...): the project's flags on every target defined
# in those directories, whoever adds targets there later.
function(b64_use_project_flags)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
        target_link_libraries(${target} PRIVATE b64_project_flags)
      endif()
    endforeach()
  endforeach()
endfunction()

# b64_link_tool(TARGET): the tool's link, static-pie under B64_STATIC. The
# executable stays position-independent (ELF type DYN). CMake's own PIE link
# flag (-pie) would come after -static-pie and undo it, so the target sets
# its position-independent flags itself.
function(b64_link_tool target)
  if(NOT B64_STATIC)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_link_options(${target} PRIVATE -static-pie)
endfunction()
