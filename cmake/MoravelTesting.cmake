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
