# The libraries' common headers (cmake/lib_pch.h: the standard library and
# POSIX) are parsed once per sanitizer tree into one precompiled header that
# every library of qz_module reuses: a library source spends about a third
# of its compile time reading them otherwise (the 263 sources of qz_dbo,
# qz_support, qz_query and qz_engine on two cores, no compiler cache: 279 s
# without, 198 s with). It is made with the
# libraries' own flags (position-independent, both sanitizers, -g1); GCC
# refuses a header made with other flags and -Winvalid-pch (which CMake
# adds) makes that an error. Only the sanitizer tree uses it, so the release
# tree still finds a source that leaves out an include it needs.
# QZ_LIB_PCH=OFF compiles the libraries without it.
option(QZ_LIB_PCH "Precompile the common headers of the library sources once per tree" ${QZ_SANITIZE})
if(QZ_LIB_PCH)
  add_library(qz_lib_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cc)
  target_link_libraries(qz_lib_pch PRIVATE Threads::Threads)
  target_precompile_headers(qz_lib_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/lib_pch.h)
endif()

# qz_module(<target> [SUBDIRS <folder>...] [DEPS <libs>...] [TEST_DEPS <libs>...]
#           [TEST_LOCKS <name>=<Suite or Suite.Case>+...]...)
#
# One static library per module directory. Every *.cc of the directory
# belongs to the library except *_test.cc (unit tests, linked into
# <target>_test) and *_main.cc (program entry points, which live in
# src/programs). New files are picked up on the next build.
#
# With SUBDIRS the library also gathers the *.cc of each named subfolder, and
# the *_test.cc of subfolder <folder> make the test program
# <target>_<folder>_test. A folder with no .cc yet adds nothing; a module
# with no .cc at all is an INTERFACE library (headers only, or not yet
# written), so its dependents build either way.
#
# TEST_LOCKS are CTest resource locks of the test programs' entries
# (qz_add_gtests RESOURCE_LOCKS): the entries holding one of the named cases
# never run at the same time, for cases that share a file outside their
# own directories.
function(qz_module target)
  cmake_parse_arguments(M "" "" "SUBDIRS;DEPS;TEST_DEPS;TEST_LOCKS" ${ARGN})
  set(srcs "")
  set(test_groups "")
  foreach(folder "" ${M_SUBDIRS})
    if(folder STREQUAL "")
      set(dir ${CMAKE_CURRENT_SOURCE_DIR})
      set(test_target ${target}_test)
    else()
      set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
      string(REPLACE "/" "_" suffix ${folder})
      set(test_target ${target}_${suffix}_test)
    endif()
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${dir}/*.cc)
    file(GLOB dir_tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
    file(GLOB dir_mains CONFIGURE_DEPENDS ${dir}/*_main.cc)
    if(dir_tests)
      list(REMOVE_ITEM dir_srcs ${dir_tests})
    endif()
    if(dir_mains)
      list(REMOVE_ITEM dir_srcs ${dir_mains})
    endif()
    list(APPEND srcs ${dir_srcs})
    if(dir_tests)
      # The sources of each test program, kept per program for below.
      set(tests_of_${test_target} ${dir_tests})
      list(APPEND test_groups ${test_target})
    endif()
  endforeach()

  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS} Threads::Threads)
    if(QZ_LIB_PCH)
      target_precompile_headers(${target} REUSE_FROM qz_lib_pch)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS} Threads::Threads)
  endif()

  if(QZ_BUILD_TESTS)
    foreach(test_target ${test_groups})
      add_executable(${test_target} ${tests_of_${test_target}})
      target_link_libraries(${test_target} PRIVATE ${target} ${M_TEST_DEPS} qz_testsupport GTest::gtest GTest::gtest_main)
      set(per_shard 1)
      if(test_target IN_LIST QZ_SHARED_PROCESS_TESTS)
        set(per_shard ${QZ_UNIT_CASES_PER_SHARD})
      endif()
      qz_add_gtests(${test_target} PER_SHARD ${per_shard}
        ENVIRONMENT QZ_SOURCE_DIR=${PROJECT_SOURCE_DIR} QZ_BINARY_DIR=${PROJECT_BINARY_DIR}
        RESOURCE_LOCKS ${M_TEST_LOCKS})
    endforeach()
  endif()
endfunction()

# qz_program(<name> <main source> DEPS <libs>...)
#
# A program of bin/ in the build directory; its main is src/programs/<name>_main.cc.
function(qz_program name main)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
