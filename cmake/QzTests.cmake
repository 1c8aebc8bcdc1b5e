# qz_add_gtests(<target> [SERIAL] [PER_SHARD <n>] [COST_WEIGHT <w>]
#               [LABELS <label>...] [ENVIRONMENT <KEY=VALUE>...])
#
# Registers the cases of the GoogleTest program <target> with CTest in
# shards: after each link the build lists the program's cases and
# scripts/gtest_shards.py deals them into ceil(cases / n) CTest entries
# <target>/<i> (just <target> when one shard holds them all). Each entry runs
# the program once over its cases (--gtest_filter), so a program's start-up
# is paid per shard instead of per case, and the shards still run in
# parallel. COST (the number of cases times w) makes CTest start the long
# entries first; TIMEOUT grows with the number of cases of the entry.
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
  qz_client_test qz_tools_test)

function(qz_add_gtests target)
  cmake_parse_arguments(G "SERIAL" "PER_SHARD;COST_WEIGHT" "LABELS;ENVIRONMENT" ${ARGN})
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
  # A test program's own sources are compiled with AddressSanitizer but
  # without UndefinedBehaviorSanitizer's checks and without debug
  # information: the server code they drive keeps both sanitizers and its
  # line tables, so every report from it reads as before, and these sources
  # (gtest macros over large fixtures, more than half of the sanitizer
  # tree's compile time) compile about a quarter faster. QZ_FULL_DEBUG_INFO=ON
  # compiles them like the rest.
  if(QZ_SANITIZE AND NOT QZ_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined -g0)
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
