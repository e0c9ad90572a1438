# One static library per package folder: every *.cpp of the folder except tests (*_test.cpp) and
# benchmarks (*_bench.cpp). Tests of the folder build into one GoogleTest binary, discovered per test
# case at test time; benchmarks into one Google Benchmark binary.
#
#   zerv_package(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>] [EXCLUDE <files...>])

function(zerv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# Test programs built for a quick start from an empty compiler cache (scripts/arm.sh sets it for the
# programs it runs under emulation): the files of a test program are compiled together in batches, so
# the compiler instantiates the headers' templates (GoogleTest, JSON, the fake server) once per batch
# instead of once per file, and at -O1. Libraries and executables keep the build type's flags: the
# tests exercise the code as it ships.
option(ZERV_QUICK_TEST_BUILD "Compile test programs in batches (unity build) at -O1" OFF)
set(ZERV_TEST_BATCH_SIZE 12 CACHE STRING "Test files per batch with ZERV_QUICK_TEST_BUILD")
function(zerv_test_program target)
  if(ZERV_QUICK_TEST_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZERV_TEST_BATCH_SIZE})
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

function(zerv_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp")
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(benches)
    list(REMOVE_ITEM srcs ${benches})
  endif()
  foreach(ex IN LISTS P_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()

  if(NOT srcs)
    # A folder with headers only (or not yet any sources).
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  else()
    add_library(${P_NAME} STATIC ${srcs})
    target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
    zerv_warnings(${P_NAME})
  endif()

  if(tests AND BUILD_TESTING)
    add_executable(${P_NAME}_test ${tests})
    target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    zerv_warnings(${P_NAME}_test)
    zerv_test_program(${P_NAME}_test)
    gtest_discover_tests(${P_NAME}_test DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "ZERV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZERV_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
  if(benches AND BUILD_TESTING)
    add_executable(${P_NAME}_bench ${benches})
    target_link_libraries(${P_NAME}_bench PRIVATE ${P_NAME} ${P_TEST_DEPS} benchmark::benchmark_main)
  endif()
endfunction()

# The path by which a test starts the program of `target` itself (fork and exec), in `out`. Natively
# that is the program. In a cross build with an emulator (CMAKE_CROSSCOMPILING_EMULATOR, e.g. qemu-arm)
# the kernel cannot run the program directly, so the path is a small script beside it that runs it
# under the emulator; the script execs, so the process the test started is the program's.
function(zerv_exec_path out target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(cmd "")
    foreach(part IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
      string(APPEND cmd "'${part}' ")
    endforeach()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.emulated")
    file(GENERATE OUTPUT "${script}"
      CONTENT "#!/bin/sh\nexec ${cmd}'$<TARGET_FILE:${target}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${out} "${script}" PARENT_SCOPE)
  else()
    set(${out} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()
