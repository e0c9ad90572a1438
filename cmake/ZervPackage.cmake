# One static library per package folder: every *.cpp of the folder except tests (*_test.cpp) and
# benchmarks (*_bench.cpp). Tests of the folder build into one GoogleTest binary, discovered per test
# case at test time; benchmarks into one Google Benchmark binary.
#
#   zerv_package(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>] [EXCLUDE <files...>])

function(zerv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# A build for a quick start from an empty compiler cache (scripts/arm.sh sets it): the files of a
# library or test program are compiled together in groups (a unity build), so the compiler reads the
# headers and instantiates their templates (JSON, GoogleTest, the client's records) once per group
# instead of once per file. scripts/unity_groups.sh forms the groups so that a group means exactly what
# its files mean alone (no name that one file keeps to itself reaches another); a file it cannot place
# safely is compiled alone. Libraries and executables keep the build type's flags, test programs take -O1: the
# tests exercise the code as it ships. Any edit of a grouped source configures anew, so the groups
# follow the code.
option(ZERV_QUICK_BUILD "Compile libraries and test programs in safe unity groups (test programs at -O1)" OFF)
set(ZERV_UNITY_GROUP_SIZE 12 CACHE STRING "Files per unity group with ZERV_QUICK_BUILD")
function(zerv_unity target)
  if(NOT ZERV_QUICK_BUILD)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM srcs PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
  if(NOT srcs)
    return()
  endif()
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/unity_groups.sh" ${ZERV_UNITY_GROUP_SIZE} ${srcs}
    OUTPUT_VARIABLE groups ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "unity groups of ${target}: ${errors}")
  endif()
  string(REPLACE "\n" ";" groups "${groups}")
  foreach(line IN LISTS groups)
    if(line MATCHES "^([0-9]+) (.+)$")
      set_source_files_properties("${CMAKE_MATCH_2}" PROPERTIES UNITY_GROUP "${target}_${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${srcs})
endfunction()
function(zerv_test_program target)
  if(ZERV_QUICK_BUILD)
    zerv_unity(${target})
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# The cases of the GoogleTest program `target`, discovered at test time, one ctest test each: run in the
# folder's source directory with ZERV_SOURCE_DIR and ZERV_BUILD_DIR in their environment, and with the
# test properties given as name/value pairs after PROPERTIES (values without a `;`), e.g. TIMEOUT 900.
#
#   zerv_discover_tests(<target> [PROPERTIES <name> <value>...])
#
# The properties are set on the discovered tests from a file of their own that ctest reads after the
# discovered list; gtest_discover_tests' own PROPERTIES would split a value that is a list (the two
# environment entries) on its way through the discovery script and shift every pair after it. (Its
# time limit for listing the cases is DISCOVERY_TIMEOUT, not TIMEOUT.)
function(zerv_discover_tests target)
  cmake_parse_arguments(D "" "" "PROPERTIES" ${ARGN})
  list(LENGTH D_PROPERTIES n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "zerv_discover_tests(${target}): PROPERTIES takes name/value pairs")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       TEST_LIST ${target}_TESTS)
  set(props "    ENVIRONMENT [==[ZERV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZERV_BUILD_DIR=${PROJECT_BINARY_DIR}]==]\n")
  while(D_PROPERTIES)
    list(POP_FRONT D_PROPERTIES name value)
    string(APPEND props "    ${name} [==[${value}]==]\n")
  endwhile()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${file}" "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES\n${props}  )\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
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
    zerv_unity(${P_NAME})
  endif()

  if(tests AND BUILD_TESTING)
    add_executable(${P_NAME}_test ${tests})
    target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    zerv_warnings(${P_NAME}_test)
    zerv_test_program(${P_NAME}_test)
    zerv_discover_tests(${P_NAME}_test)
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
