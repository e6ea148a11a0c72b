# Build rules shared by every folder of the tree.

# Flags for everything we compile. Floating-point results must not depend on the
# compiler's choice to fuse operations, so contraction is off and fast-math never on.
add_library(korvel_flags INTERFACE)
target_compile_options(korvel_flags INTERFACE
    -Wall -Wextra -ffp-contract=off -fno-fast-math)
# The sanitized build also checks float-to-integer conversions, which GCC's "undefined"
# set leaves out.
if(KORVEL_SANITIZE)
  target_compile_options(korvel_flags INTERFACE
      -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_link_options(korvel_flags INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  target_compile_definitions(korvel_flags INTERFACE KORVEL_SANITIZED=1)
endif()

# korvel_library(NAME [DEPS targets...])
# One static library per source folder, made of the folder's own *.cpp files (not
# its sub-folders, which are libraries of their own). Headers are included by their
# path from the repository root, e.g. #include "engine/core/engine.h".
function(korvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC korvel_flags ${ARG_DEPS})
endfunction()

# korvel_test(NAME LABEL label [SOURCES files...] [DEPS targets...] [ENVIRONMENT var=value])
# A GoogleTest program; without SOURCES it takes every *.cpp of the current folder.
# Each test case becomes a CTest test carrying the folder's label (and the environment).
function(korvel_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;ENVIRONMENT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "korvel_test(${name}): a LABEL is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE korvel_flags ${ARG_DEPS} GTest::gtest GTest::gtest_main
                                        GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE KORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(environment)
  if(ARG_ENVIRONMENT)
    set(environment ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${environment})
endfunction()

# korvel_bench(NAME SOURCES files... [DEPS targets...])
# A Google Benchmark program. Built with the project, run by `make bench`, never by CTest.
function(korvel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE korvel_flags ${ARG_DEPS} benchmark::benchmark
                                        Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KORVEL_BENCH_TARGETS ${name})
endfunction()
