# Shared build rules: warnings, sanitizers and the helpers every folder uses.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VELMOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Sanitizer trees keep -O0 (GCC compiles this code two to three times slower at -O1 with the
# sanitizers) but only line tables for debug info: enough for every report's stack, and objects
# and programs half the size, which is much of the time their many test programs take to link.
if(VELMOR_SANITIZE OR VELMOR_FUZZ)
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_DEBUG "${CMAKE_${lang}_FLAGS_DEBUG}")
  endforeach()
endif()

# mold when the toolchain takes it (./run setup installs it): the default linker spends minutes
# on the dozens of test programs of each tree.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold VELMOR_HAVE_MOLD)
if(VELMOR_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# GoogleTest's headers are most of what a small test file costs to compile: they are precompiled
# once here and every test program takes that header (their compile flags are the same; where
# they differ in a way that matters, GCC compiles the header itself and warns, -Winvalid-pch).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velmor_test_pch.cpp CONTENT "")
add_library(velmor_test_pch OBJECT ${CMAKE_BINARY_DIR}/velmor_test_pch.cpp)
target_link_libraries(velmor_test_pch PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(velmor_test_pch PRIVATE <gtest/gtest.h>)
# SDL's flags define _REENTRANT for the window tests (a no-op with glibc); every test program
# defines it, so the header fits them too.
target_compile_definitions(velmor_test_pch PRIVATE _REENTRANT)
target_compile_options(velmor_test_pch PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# The test programs of the threaded suites, the only ones a ThreadSanitizer tree has to build:
# `cmake --build build-tsan --target velmor_thread_tests`.
add_custom_target(velmor_thread_tests)

if(VELMOR_FUZZ)
  # -fno-sanitize=function: clang 14 cannot emit its check in coroutine frames under coverage.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# velmor_library(NAME SOURCES... [DEPS libs...])
# One static library per subsystem; include paths are rooted at src/ ("net/client/data/TObject.h").
function(velmor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velmor_tests(NAME SOURCES... DEPS libs... [LABELS labels...] [TIMEOUT s])
# One GoogleTest executable per subsystem, registered with CTest test by test, and once whole
# (label `whole`).
function(velmor_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE VELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             VELMOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  target_compile_definitions(${name} PRIVATE _REENTRANT)
  # Test code is not what runs fast: -O1 compiles it a quarter faster than -O2 (the code under
  # test keeps the tree's level). The shared GoogleTest header is built with the same level.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  target_precompile_headers(${name} REUSE_FROM velmor_test_pch)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  # The whole program once in one process, as a developer runs it: a test that leaves state
  # behind for a later one fails here, where a process per test hides it.
  add_test(NAME ${name}.whole COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name}.whole PROPERTIES TIMEOUT 300 LABELS whole)
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(velmor_thread_tests ${name})
  endif()
endfunction()

# velmor_tool(NAME SOURCES... DEPS libs...): a program left in build/bin.
function(velmor_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # What `NAME --version` prints after the program's name.
  target_compile_definitions(${name} PRIVATE VELMOR_PROGRAM_VERSION="${PROJECT_VERSION}")
endfunction()
