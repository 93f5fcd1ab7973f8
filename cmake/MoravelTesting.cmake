include(GoogleTest)

# moravel_add_test_suite(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per component; every case is registered with CTest under the label.
function(moravel_add_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS "${ARG_LABEL}")
  if(ARG_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${ARG_FIXTURES}")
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
