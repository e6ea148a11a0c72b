# Build rules shared by every folder of the tree.

# Flags for everything we compile. Floating-point results must not depend on the
# compiler's choice to fuse operations, so contraction is off and fast-math never on.
add_library(korvel_flags INTERFACE)
target_compile_options(korvel_flags INTERFACE
    -Wall -Wextra -ffp-contract=off -fno-fast-math)
# Warnings are errors where the verdict counts: CI and `make test` under CI=true configure
# with KORVEL_WERROR=ON (scripts/run-tests.sh). A build by hand keeps them as warnings, so
# that work in progress, or a newer compiler's new warning, still builds and runs.
option(KORVEL_WERROR "Treat compiler warnings as errors" OFF)
if(KORVEL_WERROR)
  target_compile_options(korvel_flags INTERFACE -Werror)
endif()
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

# Test programs are compiled as unity builds: their files are joined in batches of
# KORVEL_UNITY_BATCH, so GoogleTest's headers and the templates every test instantiates are
# compiled once per batch instead of once per file (about half the build of both
# configurations). A file whose file-local names clash with another file's is listed in its
# folder's korvel_test(... UNITY_EXCLUDE file...) and compiled on its own.
set(KORVEL_UNITY_BATCH 8 CACHE STRING "Test files per unity batch (0 compiles each on its own)")
# Extra compile options for the test programs' own code (the sanitized preset sets -Og: the
# instrumentation catches the same faults and the test files compile in about half the
# time; the libraries under test keep the preset's -O1).
set(KORVEL_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test programs")

# korvel_test(NAME LABEL label [SOURCES files...] [DEPS targets...] [ENVIRONMENT var=value]
#             [UNITY_EXCLUDE files...] [COST seconds])
# A GoogleTest program; without SOURCES it takes every *.cpp of the current folder.
# Each test case becomes a CTest test carrying the folder's label (and the environment).
# COST, for programs whose cases run for many seconds, makes a first CTest run on a clean
# tree start them before the short ones (later runs use the times CTest recorded).
function(korvel_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;ENVIRONMENT;COST" "SOURCES;DEPS;UNITY_EXCLUDE" ${ARGN})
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
  if(KORVEL_UNITY_BATCH GREATER 0)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${KORVEL_UNITY_BATCH})
    # GCC warns of a class deriving from a file-local type unless it is in the main file,
    # which an included file of a unity batch is not; each file is still compiled once.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    if(ARG_UNITY_EXCLUDE)
      set_source_files_properties(${ARG_UNITY_EXCLUDE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE korvel_flags ${ARG_DEPS} GTest::gtest GTest::gtest_main
                                        GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE KORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${KORVEL_TEST_COMPILE_OPTIONS})
  set(environment)
  if(ARG_ENVIRONMENT)
    set(environment ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  if(ARG_COST)
    list(APPEND environment COST ${ARG_COST})
  endif()
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${environment})
endfunction()

# korvel_bench(NAME SOURCES files... [DEPS targets...])
# A Google Benchmark program, run by `make bench`, never by CTest. Left out of the default
# build (which `make test` uses); the target `benchmarks` builds them all.
function(korvel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE korvel_flags ${ARG_DEPS} benchmark::benchmark
                                        Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KORVEL_BENCH_TARGETS ${name})
endfunction()
