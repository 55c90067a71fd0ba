# Shared build rules: warnings, sanitizers and the helpers every folder uses.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VELMOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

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
# One GoogleTest executable per subsystem, registered with CTest test by test.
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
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
