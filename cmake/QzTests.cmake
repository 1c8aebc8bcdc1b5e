# qz_add_gtests(<target> [SERIAL] [PER_SHARD <n>] [COST_WEIGHT <w>]
#               [LABELS <label>...] [ENVIRONMENT <KEY=VALUE>...]
#               [RESOURCE_LOCKS <name>[=<Suite or Suite.Case>+...]...])
#
# Registers the cases of the GoogleTest program <target> with CTest in
# shards: after each link the build lists the program's cases and
# scripts/gtest_shards.py deals them into ceil(cases / n) CTest entries
# <target>/<i> (just <target> when one shard holds them all). Each entry runs
# the program once over its cases (--gtest_filter), so a program's start-up
# is paid per shard instead of per case, and the shards still run in
# parallel. COST (the number of cases times w) makes CTest start the long
# entries first, and the entries holding a RESOURCE_LOCK before all others
# (the holders of one lock run one after another: started first, that line
# ends early instead of behind the rest); TIMEOUT grows with the number of
# cases of the entry.
#
# One case alone: `ctest -R '^<target>' -N -V` shows each entry's command
# line, or run the program with --gtest_filter=Suite.Case.
# Cases per CTest entry. A unit case takes milliseconds and most of its
# process is the start-up, so a unit-test program whose cases pass one
# after another in one process (QZ_SHARED_PROCESS_TESTS: checked by running
# the program once without a filter) makes entries of up to
# QZ_UNIT_CASES_PER_SHARD cases. Every other program (but the system-test
# programs marked SHARED_PROCESS) keeps a process per case (entries named
# Suite.Case as before): most fixtures give each case a
# program directory of its own, and a process caches its program directory
# (CORVANE) and the settings read from it on first use.
set(QZ_UNIT_CASES_PER_SHARD 40 CACHE STRING "GoogleTest cases per CTest entry of a unit-test program")
set(QZ_SYSTEM_CASES_PER_SHARD 1 CACHE STRING "GoogleTest cases per CTest entry of a system-test program")
# A system-test program marked SHARED_PROCESS (tests/CMakeLists.txt) runs
# its cases one after another in one process, which starts the adapter and
# the fixture's shared daemons once: its entries hold up to this many cases
# (a system case takes seconds, so a few entries still run side by side).
set(QZ_SHARED_SYSTEM_CASES_PER_SHARD 7 CACHE STRING "GoogleTest cases per CTest entry of a system-test program whose cases share a process")
set(QZ_SHARED_PROCESS_TESTS
  qz_runtime_test qz_net_test qz_login_test qz_coreservice_test qz_daemon_test qz_query_test
  qz_engine_core_test qz_engine_data_test qz_engine_flow_test qz_engine_instance_test
  qz_engine_participant_test qz_engine_workitem_test qz_engineservice_test qz_scheduler_test
  qz_client_test qz_tools_test qz_autoupdate_test)

# The test sources' common headers (tests/support/test_pch.h: GoogleTest,
# the standard library, POSIX) are parsed once per tree into one
# precompiled header that every test program reuses: a test source spends
# about a third of its compile time reading them otherwise (a system-test
# source: 7.5 s of compiler time without, 5.3 s with). The precompiled
# header is made with the flags of the test sources (below); GCC refuses a
# header made with other flags, and -Winvalid-pch (which CMake adds) makes
# that an error instead of a silent slow build. QZ_TEST_PCH=OFF compiles the
# test sources without it.
option(QZ_TEST_PCH "Precompile the common headers of the test sources once per tree" ON)
if(QZ_TEST_PCH)
  add_library(qz_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cc)
  target_link_libraries(qz_test_pch PRIVATE qz_testsupport GTest::gtest)
  target_precompile_headers(qz_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.h)
  # Compiled as the programs' sources are (position-independent executable
  # code), not as a library's.
  set_target_properties(qz_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(qz_test_pch PRIVATE -fPIE)
endif()

# The compile options of a test program's own sources (see qz_add_gtests).
# AddressSanitizer checks their memory accesses through its run-time
# library's check functions instead of inline code
# (asan-instrumentation-with-call-threshold=0): the same checks and
# reports, less code to generate for the long test bodies (the 40 sources
# of eight test programs without compiler cache, twice each: 257 s and
# 254 s of processor time inline, 229 s and 206 s with the calls), and the
# test bodies are not where the run time goes.
function(qz_test_compile_options target)
  if(QZ_SANITIZE AND NOT QZ_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined -g0
                           --param=asan-instrumentation-with-call-threshold=0)
  endif()
endfunction()
if(QZ_TEST_PCH)
  qz_test_compile_options(qz_test_pch)
endif()

function(qz_add_gtests target)
  cmake_parse_arguments(G "SERIAL" "PER_SHARD;COST_WEIGHT" "LABELS;ENVIRONMENT;RESOURCE_LOCKS" ${ARGN})
  if(NOT G_PER_SHARD)
    set(G_PER_SHARD 8)
  endif()
  if(NOT G_COST_WEIGHT)
    set(G_COST_WEIGHT 1)
  endif()
  set(extra "")
  foreach(env ${G_ENVIRONMENT})
    list(APPEND extra --env ${env})
  endforeach()
  foreach(label ${G_LABELS})
    list(APPEND extra --label ${label})
  endforeach()
  if(G_SERIAL)
    list(APPEND extra --serial)
  endif()
  foreach(lock ${G_RESOURCE_LOCKS})
    list(APPEND extra --resource-lock ${lock})
  endforeach()
  # A test program's own sources are compiled with AddressSanitizer but
  # without UndefinedBehaviorSanitizer's checks and without debug
  # information: the server code they drive keeps both sanitizers and its
  # line tables, so every report from it reads as before, and these sources
  # (gtest macros over large fixtures, more than half of the sanitizer
  # tree's compile time) compile about a quarter faster. QZ_FULL_DEBUG_INFO=ON
  # compiles them like the rest.
  qz_test_compile_options(${target})
  if(QZ_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM qz_test_pch)
  endif()
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_shards.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gtest_shards.py
            --exe $<TARGET_FILE:${target}> --name ${target} --out ${tests_file}
            --workdir ${CMAKE_CURRENT_BINARY_DIR} --per-shard ${G_PER_SHARD}
            --cost-weight ${G_COST_WEIGHT} ${extra}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_shards_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
