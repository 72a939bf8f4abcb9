# Shared build helpers for every component.

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
if(PLX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# plx_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; its cases are discovered when ctest runs, so the
# build never executes test binaries.
function(plx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
endfunction()

# plx_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Built by default, never run by ctest.
function(plx_benchmark name)
  if(NOT PLX_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
