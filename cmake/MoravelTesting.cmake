include(GoogleTest)

# moravel_add_test_suite(<name> LABEL <label> SOURCES <files...> LIBS <targets...> FIXTURES <fixtures...>)
# One GoogleTest executable per component; every case is registered with CTest under the label.
#
# FIXTURES pulse: the suite gets a PulseAudio server of its own (tools/test-audio-server; its header
# lists the sinks and sources), started before the first case and stopped after the last. Every
# case runs with PULSE_SERVER pointing at it.
function(moravel_add_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS "${ARG_LABEL}")
  set(fixtures ${ARG_FIXTURES})
  if("pulse" IN_LIST fixtures)
    list(REMOVE_ITEM fixtures pulse)
    moravel_pulse_fixture(${name} "${ARG_LABEL}" pulse_fixture pulse_env)
    list(APPEND fixtures ${pulse_fixture})
    list(APPEND props ENVIRONMENT "${pulse_env}")
  endif()
  if(fixtures)
    list(APPEND props FIXTURES_REQUIRED "${fixtures}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# moravel_use_standin_cloud(<test target>)
# The suite's tests run while the local stand-in cloud (tools/standin-cloud) is up: one server for
# the whole test run, started and stopped by the CTest fixture "standin_cloud". The target gets
# MORAVEL_STANDIN_STATE (the server's state folder, whose file "env" holds MORAVEL_DEV_CA_FILE and
# MORAVEL_DEV_HOST_MAP once it listens); native/tests/support/standin.hpp reads it. Register the
# suite with moravel_add_test_suite(... FIXTURES standin_cloud).
function(moravel_use_standin_cloud target)
  set(state "${PROJECT_BINARY_DIR}/standin-cloud")
  get_property(defined GLOBAL PROPERTY MORAVEL_STANDIN_FIXTURE)
  if(NOT defined)
    set_property(GLOBAL PROPERTY MORAVEL_STANDIN_FIXTURE ON)
    add_test(NAME standin_cloud_start COMMAND "${PROJECT_SOURCE_DIR}/tools/standin-cloud/start" "${state}")
    add_test(NAME standin_cloud_stop COMMAND "${PROJECT_SOURCE_DIR}/tools/standin-cloud/stop" "${state}")
    set_tests_properties(standin_cloud_start PROPERTIES FIXTURES_SETUP standin_cloud)
    set_tests_properties(standin_cloud_stop PROPERTIES FIXTURES_CLEANUP standin_cloud)
  endif()
  target_compile_definitions(${target} PRIVATE MORAVEL_STANDIN_STATE="${state}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/native/tests/support")
endfunction()

# A test audio server for one suite: setup and cleanup tests, the fixture name and the environment
# of the suite's cases (one NAME=VALUE).
function(moravel_pulse_fixture suite label out_fixture out_env)
  set(dir "${CMAKE_BINARY_DIR}/pa/${suite}")
  # The server's socket lives in this folder, and a Unix socket path has at most 107 bytes.
  string(LENGTH "${dir}/runtime/pulse/native" path_length)
  if(path_length GREATER 100)
    string(MD5 hash "${dir}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(dir "/tmp/moravel-pa-${hash}")
  endif()
  set(script "${PROJECT_SOURCE_DIR}/tools/test-audio-server")
  add_test(NAME ${suite}_pulse_start COMMAND ${script} start ${dir})
  add_test(NAME ${suite}_pulse_stop COMMAND ${script} stop ${dir})
  set_tests_properties(${suite}_pulse_start PROPERTIES FIXTURES_SETUP pulse_${suite} LABELS "${label}")
  set_tests_properties(${suite}_pulse_stop PROPERTIES FIXTURES_CLEANUP pulse_${suite} LABELS "${label}")
  set(${out_fixture} pulse_${suite} PARENT_SCOPE)
  set(${out_env} "PULSE_SERVER=unix:${dir}/runtime/pulse/native" PARENT_SCOPE)
endfunction()
