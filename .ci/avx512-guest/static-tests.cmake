# For a tree from before B64_STATIC_TESTS (.ci/avx512-emulated passes this
# file as CMAKE_PROJECT_INCLUDE): kernel_tests linked -static without PIE
# all the same, once the tree has defined it.
function(b64_link_kernel_tests_static)
  set_property(TARGET kernel_tests PROPERTY POSITION_INDEPENDENT_CODE OFF)
  target_link_options(kernel_tests PRIVATE -static)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL b64_link_kernel_tests_static)
