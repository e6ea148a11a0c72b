# Build rules shared by every folder of the tree.

# Flags for everything we compile. Floating-point results must not depend on the
# compiler's choice to fuse operations, so contraction is off and fast-math never on.
add_library(korvel_flags INTERFACE)
target_compile_options(korvel_flags INTERFACE
    -Wall -Wextra -ffp-contract=off -fno-fast-math)
# clang: every preset compiles with line tables alone (-g1), which hold no variable locations,
# yet clang 14's default tracking of them (by instruction references) still walks every block
# of every function: under the sanitizers 12.3 and 18.7 s of CPU of the two rasterizer
# kernels' compile, 16 s over the 359 other files. The older tracking, which finds nothing to
# do, writes the same objects byte for byte.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-mllvm -experimental-debug-variable-locations=false"
                          KORVEL_CLANG_PLAIN_DEBUG_LOCATIONS)
  if(KORVEL_CLANG_PLAIN_DEBUG_LOCATIONS)
    target_compile_options(korvel_flags INTERFACE
        "SHELL:-mllvm -experimental-debug-variable-locations=false")
  endif()
endif()
# Links go through lld when it is there (scripts/setup-deps.sh installs it): the test
# programs link large static libraries with their debug information, which GNU ld took
# several times longer over. KORVEL_LINKER=default keeps the compiler's own linker.
find_program(KORVEL_LLD ld.lld)
set(KORVEL_LINKER "lld" CACHE STRING "The linker: lld (when installed) or default")
if(KORVEL_LINKER STREQUAL "lld" AND KORVEL_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# Warnings are errors where the verdict counts: CI and `make test` under CI=true configure
# with KORVEL_WERROR=ON (scripts/run-tests.sh). A build by hand keeps them as warnings, so
# that work in progress, or a newer compiler's new warning, still builds and runs.
option(KORVEL_WERROR "Treat compiler warnings as errors" OFF)
if(KORVEL_WERROR)
  target_compile_options(korvel_flags INTERFACE -Werror)
endif()
# The compilers' and linkers' heap: glibc's allocator, tuned through GLIBC_TUNABLES for them
# alone (by the compile and link launchers: nothing the build writes or runs changes, and the
# objects are the same byte for byte): on transparent huge pages where the kernel gives them
# on request (hugetlb=1), grown in large steps and never handed back, so that a compiler
# faults in a twentieth of the pages it did. Paired on two cores, file by file: the sanitized
# build's 361 compiles took 656 s of CPU against 811, ThreadSanitizer's 270 took 302 against
# 398, a sample of 66 of the optimised build's (GCC, whose own collector holds most of its
# heap) 234 against 254; the compile check (scripts/check-compile.py, which reads the value
# here) 151-158 s against 223-249. Empty: the compilers' own settings.
set(korvel_malloc glibc.malloc.hugetlb=1 glibc.malloc.mmap_threshold=33554432
    glibc.malloc.top_pad=67108864 glibc.malloc.trim_threshold=1073741824)
list(JOIN korvel_malloc ":" korvel_malloc)
set(KORVEL_BUILD_MALLOC "${korvel_malloc}"
    CACHE STRING "GLIBC_TUNABLES for the compilers and linkers (empty: none)")
find_program(KORVEL_ENV env)
set(korvel_build_env "")
if(KORVEL_BUILD_MALLOC AND KORVEL_ENV)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER "${KORVEL_ENV}" "GLIBC_TUNABLES=${KORVEL_BUILD_MALLOC}"
        ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endforeach()
  string(REPLACE "'" "'\\''" korvel_env_quoted "${KORVEL_ENV}")
  set(korvel_build_env "'${korvel_env_quoted}' 'GLIBC_TUNABLES=${KORVEL_BUILD_MALLOC}' ")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${korvel_build_env}")
endif()
# One definition of each type in a program (docs/conventions.md, Warnings), checked where
# GCC builds (the optimised configuration): every file is compiled with GCC's intermediate
# form beside its code (-ffat-lto-objects: the code, and the links that use it, are those of
# a build without it), and each program's link is followed by GCC's link-time reader over
# its objects with -Wodr (scripts/odr-link.sh, the link launcher), an error where warnings
# are. clang, which builds the sanitized configuration, has no such check.
set(korvel_odr_check_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KORVEL_SANITIZE)
  set(korvel_odr_check_default ON)
endif()
option(KORVEL_ODR_CHECK "Check each program's types at its link (GCC)" ${korvel_odr_check_default})
if(KORVEL_ODR_CHECK)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "KORVEL_ODR_CHECK needs GCC; ${CMAKE_CXX_COMPILER_ID} builds this tree")
  endif()
  target_compile_options(korvel_flags INTERFACE -flto -ffat-lto-objects)
  set(korvel_odr_werror "")
  if(KORVEL_WERROR)
    set(korvel_odr_werror "--werror ")
  endif()
  # The launcher is the start of a shell's command line: its path is quoted, so that a tree
  # under a folder with a space ("my project/") runs it rather than ".../my".
  string(REPLACE "'" "'\\''" korvel_odr_launcher "${CMAKE_SOURCE_DIR}/scripts/odr-link.sh")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
               "${korvel_build_env}'${korvel_odr_launcher}' ${korvel_odr_werror}--")
endif()
# Where `cmake --install` puts things (the GNU install directories under the prefix): the
# programs in bin/, the generated Resources/ (and the soak's cycle) in share/korvel3d/. The
# programs find that folder from their own, KORVEL_DATA_FROM_BIN, so that an installed tree
# may move (a prefix given at install time, DESTDIR); where either directory is set absolute,
# the folder is compiled in whole.
include(GNUInstallDirs)
set(KORVEL_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/korvel3d")
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  set(KORVEL_DATA_FROM_BIN "${CMAKE_INSTALL_FULL_DATADIR}/korvel3d")
else()
  file(RELATIVE_PATH KORVEL_DATA_FROM_BIN "/prefix/${CMAKE_INSTALL_BINDIR}"
       "/prefix/${KORVEL_INSTALL_DATADIR}")
endif()
# The sanitized build (the asan preset builds it with clang) also checks float-to-integer
# conversions, which GCC's "undefined" set leaves out, so that it checks the same with either
# compiler. KORVEL_SANITIZE=thread (the tsan preset) builds with ThreadSanitizer instead, for
# the tests labelled threads alone (korvel_test): the drawing threads' tests, not the suite.
if(KORVEL_SANITIZE STREQUAL "thread")
  target_compile_options(korvel_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(korvel_flags INTERFACE -fsanitize=thread)
  target_compile_definitions(korvel_flags INTERFACE KORVEL_SANITIZED=1 KORVEL_SANITIZED_THREAD=1)
elseif(KORVEL_SANITIZE)
  target_compile_options(korvel_flags INTERFACE
      -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_link_options(korvel_flags INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  target_compile_definitions(korvel_flags INTERFACE KORVEL_SANITIZED=1)
endif()

# korvel_add_layers(LAYER folder... LAYER folder... ...)
# Reads the layer table (lowest layer first), adds its folders in that order and sets
# KORVEL_LIBRARY_FOLDERS to them. A folder listed without its CMakeLists.txt, or listed
# twice, is an error.
function(korvel_add_layers)
  set(layer 0)
  set(folders)
  foreach(word IN LISTS ARGN)
    if(word STREQUAL "LAYER")
      math(EXPR layer "${layer} + 1")
    elseif(layer EQUAL 0)
      message(FATAL_ERROR "The layer table must start with LAYER, not ${word}")
    elseif(word IN_LIST folders)
      message(FATAL_ERROR "The layer table lists ${word} twice")
    elseif(NOT EXISTS "${CMAKE_SOURCE_DIR}/${word}/CMakeLists.txt")
      message(FATAL_ERROR "The layer table lists ${word}, which has no CMakeLists.txt")
    else()
      set_property(GLOBAL PROPERTY KORVEL_LAYER_OF_${word} ${layer})
      list(APPEND folders ${word})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KORVEL_LAYER_FOLDERS ${folders})
  foreach(folder IN LISTS folders)
    add_subdirectory(${folder})
  endforeach()
  set(KORVEL_LIBRARY_FOLDERS ${folders} PARENT_SCOPE)
endfunction()

# korvel_library(NAME [DEPS targets...])
# One static library per folder of the layer table, made of the folder's own *.cpp files
# (not its sub-folders, which are libraries of their own). Headers are included by their
# path from the repository root, e.g. #include "engine/core/engine.h".
function(korvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  get_property(layer GLOBAL PROPERTY KORVEL_LAYER_OF_${folder})
  if(NOT layer)
    message(FATAL_ERROR "korvel_library(${name}): ${folder} is not in the layer table "
                        "(top-level CMakeLists.txt)")
  endif()
  get_property(declared GLOBAL PROPERTY KORVEL_LIBRARY_OF_${folder})
  if(declared)
    message(FATAL_ERROR "korvel_library(${name}): ${folder} already declares ${declared}; "
                        "a folder of the layer table holds one library")
  endif()
  set_property(GLOBAL PROPERTY KORVEL_LIBRARY_OF_${folder} ${name})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES KORVEL_LAYER ${layer})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC korvel_flags ${ARG_DEPS})
endfunction()

# Every target of the tree below dir.
function(korvel_collect_targets out dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    korvel_collect_targets(more "${subdir}")
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The rank of a folder: its layer 1..N in the layer table; tools 1000, tests 1001,
# benchmarks 1002 for those folders and theirs, the benchmarks' own tests (tests/bench) 1003,
# above what they test; empty for any other.
function(korvel_folder_rank folder out)
  get_property(rank GLOBAL PROPERTY KORVEL_LAYER_OF_${folder})
  if(NOT rank)
    if(folder MATCHES "^tools(/|$)")
      set(rank 1000)
    elseif(folder MATCHES "^tests/bench(/|$)")
      set(rank 1003)
    elseif(folder MATCHES "^tests(/|$)")
      set(rank 1001)
    elseif(folder MATCHES "^bench(/|$)")
      set(rank 1002)
    endif()
  endif()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# Where a target sits: its folder, its rank (a layer 1..N; tools 1000, tests 1001,
# benchmarks 1002, the benchmarks' tests 1003; empty for the top level's own targets) and
# whether it is the library of a layer folder.
function(korvel_target_place target folder_out rank_out is_library_out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${dir}")
  korvel_folder_rank("${folder}" rank)
  get_property(library GLOBAL PROPERTY KORVEL_LIBRARY_OF_${folder})
  set(is_library FALSE)
  if(target STREQUAL library)
    set(is_library TRUE)
  endif()
  set(${folder_out} "${folder}" PARENT_SCOPE)
  set(${rank_out} "${rank}" PARENT_SCOPE)
  set(${is_library_out} ${is_library} PARENT_SCOPE)
endfunction()

# The name of a rank of korvel_target_place.
function(korvel_rank_name rank out)
  set(name "layer ${rank}")
  if(rank EQUAL 1000)
    set(name "the tools")
  elseif(rank EQUAL 1001)
    set(name "the tests")
  elseif(rank EQUAL 1002)
    set(name "the benchmarks")
  elseif(rank EQUAL 1003)
    set(name "the benchmarks' tests")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Appends the joined arguments to the list problems of the calling function.
macro(korvel_add_problem)
  string(CONCAT korvel_problem ${ARGN})
  list(APPEND problems "${korvel_problem}")
endmacro()

# The highest rank that a target of rank may use (link, include): a layer's library uses
# lower layers; a program beside it, its own layer too; tools, tests and benchmarks use any
# layer, and their own kind or those before it.
function(korvel_rank_limit rank is_library out)
  set(limit ${rank})
  if(rank LESS 1000 AND is_library)
    math(EXPR limit "${rank} - 1")
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# Where the headers of a folder (given by its path from the repository root) sit, kept in
# the global property KORVEL_HEADER_PLACE_<dir> as {folder, rank}: the deepest folder of the
# layer table that holds it (engine/d3d/software, not engine/d3d) and its layer, else
# tools/, tests/ or bench/ and their rank; an empty rank for any other folder.
function(korvel_header_place dir)
  set(folder "${dir}")
  set(rank "")
  while(NOT folder STREQUAL "")
    get_property(rank GLOBAL PROPERTY KORVEL_LAYER_OF_${folder})
    if(rank)
      break()
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
  if(NOT rank)
    string(REGEX MATCH "^[^/]*" folder "${dir}")
    korvel_folder_rank("${folder}" rank)
  endif()
  set_property(GLOBAL PROPERTY KORVEL_HEADER_PLACE_${dir} "${folder}" "${rank}")
endfunction()

# Checks the #include "path" lines of a target of a layer folder (its sources and, for the
# folder's library, the folder's own headers) by the rule of its links, adding a problem to
# the list problems of the calling function for each breach. Each file is read whole and
# searched once (reading it line by line took four times as long).
function(korvel_check_includes target folder rank is_library)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\$<")
      get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${dir}")
      list(APPEND files "${source}")
    endif()
  endforeach()
  if(is_library)
    file(GLOB headers "${dir}/*.h")
    list(APPEND files ${headers})
  endif()
  korvel_rank_limit(${rank} ${is_library} limit)
  korvel_rank_name(${rank} own)
  foreach(file IN LISTS files)
    if(NOT EXISTS "${file}")
      continue()  # generated at build time
    endif()
    file(READ "${file}" content)
    string(REGEX MATCHALL "\n[ \t]*#[ \t]*include[ \t]*\"[^\"\n]+\"" lines "\n${content}")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "\"((.+)/[^/]+)\"")
        continue()  # a header named without a folder: the one beside the file
      endif()
      set(path "${CMAKE_MATCH_1}")
      set(dep_dir "${CMAKE_MATCH_2}")
      get_property(place GLOBAL PROPERTY KORVEL_HEADER_PLACE_${dep_dir})
      if(NOT place)
        korvel_header_place("${dep_dir}")  # once per folder: most files include the same few
        get_property(place GLOBAL PROPERTY KORVEL_HEADER_PLACE_${dep_dir})
      endif()
      list(GET place 0 dep_folder)
      list(GET place 1 dep_rank)
      if(dep_rank STREQUAL "" OR dep_folder STREQUAL folder)
        continue()  # not a header of the tree, or the folder's own
      endif()
      if(dep_rank GREATER limit)
        string(FIND "\n${content}" "${line}" at)
        string(SUBSTRING "\n${content}" 0 ${at} before)
        string(REGEX MATCHALL "\n" ends "${before}\n")
        list(LENGTH ends at)  # the newlines before the line's own, and one
        file(RELATIVE_PATH name "${CMAKE_SOURCE_DIR}" "${file}")
        korvel_rank_name(${dep_rank} where)
        korvel_add_problem("${name}:${at} (${folder}, ${own}) includes \"${path}\" "
                           "(${dep_folder}, ${where}), which is not below it")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# korvel_check_layers(): run once every folder is added. A library of the layer table links
# only libraries of lower layers; a program in a layer folder links libraries of its own
# layer or below; tools, tests and benchmarks link any library, and tools, tests and
# benchmarks before their own kind (never the other way). A package of
# KORVEL_WRAPPED_PACKAGES is linked by its wrapping library alone among the layer folders.
# A layer folder declares exactly its one library. The sources and headers of the layer
# folders include headers of the tree by the same rule as their links. Any breach fails the
# configure step, naming both ends.
function(korvel_check_layers)
  set(problems)
  get_property(folders GLOBAL PROPERTY KORVEL_LAYER_FOLDERS)
  foreach(folder IN LISTS folders)
    get_property(library GLOBAL PROPERTY KORVEL_LIBRARY_OF_${folder})
    if(NOT library)
      korvel_add_problem("${folder} is in the layer table but declares no korvel_library")
    endif()
  endforeach()
  korvel_collect_targets(targets "${CMAKE_SOURCE_DIR}")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    korvel_target_place(${target} folder rank is_library)
    if(rank STREQUAL "")
      continue()
    endif()
    korvel_rank_limit(${rank} ${is_library} limit)
    if(rank LESS 1000 AND NOT is_library AND type MATCHES "LIBRARY")
      korvel_add_problem("${target} (${folder}) is a library outside the layer table: "
                         "declare the folder's one library with korvel_library")
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(items ${links} ${interface_links})
    list(REMOVE_DUPLICATES items)
    foreach(item IN LISTS items)
      if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(item MATCHES "NOTFOUND$" OR item MATCHES "^::@" OR item MATCHES "\\$<"
         OR NOT TARGET "${item}")
        continue()  # not a target: a file or a system library
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported)
        list(FIND KORVEL_WRAPPED_PACKAGES ${item} at)
        if(rank LESS 1000 AND at GREATER_EQUAL 0)
          math(EXPR at "${at} + 1")
          list(GET KORVEL_WRAPPED_PACKAGES ${at} wrapper)
          if(NOT target STREQUAL wrapper)
            korvel_add_problem("${target} (${folder}) links ${item}, which ${wrapper} "
                               "wraps for the other libraries")
          endif()
        endif()
        continue()
      endif()
      korvel_target_place(${item} dep_folder dep_rank dep_is_library)
      if(dep_rank STREQUAL "")
        continue()  # the top level's own targets (korvel_flags)
      endif()
      if(dep_rank LESS 1000 AND NOT dep_is_library)
        continue()  # reported as a library outside the table
      endif()
      if(dep_rank GREATER limit)
        korvel_rank_name(${rank} own)
        korvel_rank_name(${dep_rank} where)
        korvel_add_problem("${target} (${folder}, ${own}) links ${item} (${dep_folder}, "
                           "${where}), which is not below it")
      endif()
    endforeach()
    if(rank LESS 1000)
      korvel_check_includes(${target} "${folder}" ${rank} ${is_library})
    endif()
  endforeach()
  if(problems)
    # A link is in both of a target's link lists (a static library's private links are in
    # its interface too): name it once.
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Links or includes across the layers (the layer table is in the "
                        "top-level CMakeLists.txt):\n  ${text}")
  endif()
endfunction()

# Test programs are compiled as unity builds: their files are joined in batches of
# KORVEL_UNITY_BATCH, so GoogleTest's headers and the templates every test instantiates are
# compiled once per batch instead of once per file (about half the build of both
# configurations). A file whose file-local names clash with another file's is listed in its
# folder's korvel_test(... UNITY_EXCLUDE file...) and compiled on its own. Every preset
# sets the same size (the hidden `unity-batches` preset): the compile check
# (scripts/check-compile.py) leaves to the builds the first file of each batch, which they
# compile with nothing before it, and checks the others alone.
set(KORVEL_UNITY_BATCH 8 CACHE STRING "Test files per unity batch (0 compiles each on its own)")
# Extra compile options for the test programs' own code; the libraries under test keep the
# preset's level (-O3 optimised, -O1 sanitized), which is what each configuration tests.
# The optimised preset sets -Og: its test files compile in about half the time of -O2,
# and -O0 took only a twentieth more off while the tests that compute much in their own
# code ran up to twice as long. The sanitized preset sets -O0: with both sanitizers the
# test files compiled in a sixth less time than at -Og with GCC (the least of three runs
# side by side; a third less by their median), more than those tests lose; clang, which
# that preset now uses, compiles a batch at -O0 in half GCC's time.
set(KORVEL_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test programs")
# GoogleTest's and GoogleMock's headers parsed once for every test program's files rather than
# once per file: the clang presets (asan, tsan) set it. With the sanitizers at -O0 the 70 test
# files and batches took 379 s of CPU to compile against 530 (paired file by file on two
# cores), and the header 5 s. GCC's build keeps it off (there it took a tenth off, 539 s
# against 610), so that the first file of each batch and the files outside the batches are
# still compiled with nothing before them by one build; the compile check gives every other
# test file GoogleTest and GoogleMock first too (scripts/check-compile.py).
option(KORVEL_TEST_PCH "Precompile GoogleTest and GoogleMock for the test programs" OFF)

# The precompiled header of KORVEL_TEST_PCH: one, built with the test programs' own flags and
# definitions (each program's other definitions are its own and do not touch those headers),
# reused by every test program. SDL2's flags other than its folder (-D_REENTRANT, which the
# programs that link it get) are given to every test program and to the header: a compiler
# takes a precompiled header only where the macros that its headers read are defined alike.
function(korvel_test_pch_target)
  if(TARGET korvel_test_pch)
    return()
  endif()
  set(unit "${CMAKE_BINARY_DIR}/korvel_test_pch.cpp")
  file(CONFIGURE OUTPUT "${unit}" CONTENT "// The test programs' precompiled header; no code.\n")
  add_library(korvel_test_pch OBJECT "${unit}")
  target_link_libraries(korvel_test_pch PRIVATE korvel_flags GTest::gtest GTest::gmock
                                                Threads::Threads)
  target_compile_definitions(korvel_test_pch PRIVATE KORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(korvel_test_pch PRIVATE ${KORVEL_TEST_COMPILE_OPTIONS}
                                                 ${SDL2_CFLAGS_OTHER})
  target_precompile_headers(korvel_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# korvel_test(NAME LABEL label [threads] [SOURCES files...] [DEPS targets...]
#             [ENVIRONMENT var=value] [UNITY_EXCLUDE files...] [SHARDS n] [COST seconds]
#             [TIMEOUT seconds] [PROCESS_PER_CASE])
# A GoogleTest program; without SOURCES it takes every *.cpp of the current folder. LABEL is
# its folder's label, and `threads` beside it for a program that tests the drawing threads:
# the target threads_tests builds those programs, and the tsan preset (ThreadSanitizer)
# builds and runs them alone.
# It runs as one CTest test NAME, or as SHARDS CTest tests NAME.1of3, NAME.2of3, ..., each
# one process running its share of the cases through GoogleTest's own sharding (case i of the
# program in shard i mod n), all carrying the folder's label and the environment. A
# process per case cost the sanitized run 0.3-0.45 s of CPU each (its set-up and the leak
# check at exit), most of that run's time; the leak check still runs at each shard's exit.
# A failing case is named in its shard's output: rerun it alone with
# `NAME --gtest_filter=Suite.Case` in the program's folder.
# COST, the program's seconds under the sanitizers (where its cases take longest), makes a
# run on a clean tree start the costly shards first, so that the cores stay busy to the end
# (later runs use the times CTest recorded). TIMEOUT is per shard (300 s by default).
# PROCESS_PER_CASE keeps a CTest test and a process per case, for a program whose cases
# cannot share a process by design; its COST and TIMEOUT are then per case.
# The test programs labelled threads (korvel_test), which the tsan preset builds alone.
add_custom_target(threads_tests)

# At the end of a test program's folder (deferred by korvel_test): the program joins
# threads_tests when one of its tests carries the label threads, given in korvel_test's LABEL
# or after it (set_property(TEST ... APPEND PROPERTY LABELS threads)). A program whose cases
# run a process each (PROCESS_PER_CASE) has its tests found at test time: it takes the label
# in korvel_test's LABEL.
function(korvel_threads_program name)
  foreach(test IN LISTS ARGN)
    get_test_property(${test} LABELS labels)
    if("threads" IN_LIST labels)
      add_dependencies(threads_tests ${name})
      return()
    endif()
  endforeach()
endfunction()

function(korvel_test name)
  cmake_parse_arguments(ARG "PROCESS_PER_CASE" "TIMEOUT;ENVIRONMENT;COST;SHARDS"
                        "LABEL;SOURCES;DEPS;UNITY_EXCLUDE" ${ARGN})
  list(LENGTH ARG_LABEL labels)
  list(GET ARG_LABEL -1 last_label)
  if(labels EQUAL 0 OR labels GREATER 2 OR (labels EQUAL 2 AND NOT last_label STREQUAL "threads"))
    message(FATAL_ERROR "korvel_test(${name}): a LABEL is required: the folder's, and "
                        "`threads` after it for a test of the drawing threads")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvel_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_SHARDS MATCHES "^[1-9][0-9]*$" OR (ARG_PROCESS_PER_CASE AND ARG_SHARDS GREATER 1))
    message(FATAL_ERROR "korvel_test(${name}): SHARDS is a count from 1, and a program run "
                        "PROCESS_PER_CASE has none")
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
  if(KORVEL_TEST_PCH)
    korvel_test_pch_target()
    target_compile_options(${name} PRIVATE ${SDL2_CFLAGS_OTHER})
    target_precompile_headers(${name} REUSE_FROM korvel_test_pch)
  endif()
  if(ARG_PROCESS_PER_CASE)
    if("threads" IN_LIST ARG_LABEL)
      add_dependencies(threads_tests ${name})
    endif()
    # The labels reach the discovered tests as one list: its separator escaped once for each
    # list it passes through on the way (these properties, gtest_discover_tests' arguments,
    # its script's and the properties there), eight backslashes in all (CMake 3.25).
    string(REPLACE ";" "\\\\\\\\\\\\\\\\;" labels "${ARG_LABEL}")
    set(properties LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT ${ARG_ENVIRONMENT})
    endif()
    if(ARG_COST)
      list(APPEND properties COST ${ARG_COST})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        PROPERTIES ${properties})
    return()
  endif()
  set(tests)
  foreach(shard RANGE 1 ${ARG_SHARDS})
    set(test ${name})
    set(environment ${ARG_ENVIRONMENT})
    if(ARG_SHARDS GREATER 1)
      set(test ${name}.${shard}of${ARG_SHARDS})
      math(EXPR index "${shard} - 1")
      list(APPEND environment GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${test} COMMAND ${name} --gtest_also_run_disabled_tests
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
    if(environment)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if(ARG_COST)
      math(EXPR cost "(${ARG_COST} + ${ARG_SHARDS} - 1) / ${ARG_SHARDS}")
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
    list(APPEND tests ${test})
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL korvel_threads_program ${name} ${tests})")
endfunction()

# korvel_bench(NAME SOURCES files... [DEPS targets...] [OWN_OUTPUT])
# A Google Benchmark program, run by `make bench`, never by CTest. Left out of the default
# build (which `make test` uses); the target `benchmarks` builds them all. Each links
# bench_support, which reads its command line (bench/support/benchmark_start.h), and each of
# its files is compiled with bench/support/standard_output_guard.h first, so that a write of
# its own to standard output, which under --benchmark_format=json or csv holds the report
# alone, does not compile. OWN_OUTPUT: a program that reads a command line of its own, with no
# --benchmark_format, and whose standard output is its own table (bench_platform_raster). A
# program that needs one of the tests' helper libraries (test_support*, the engine started on
# the recording device) is left out, with a line saying so, where those are not built
# (KORVEL_BUILD_TESTS=OFF without GoogleTest).
function(korvel_bench name)
  cmake_parse_arguments(ARG "OWN_OUTPUT" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "test_support" AND NOT TARGET ${dep})
      message(STATUS "${name} left out: it needs ${dep}, a helper library of the tests, "
                     "which needs GoogleTest")
      return()
    endif()
  endforeach()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE korvel_flags ${ARG_DEPS} bench_support
                                        benchmark::benchmark Threads::Threads)
  if(NOT ARG_OWN_OUTPUT)
    target_compile_options(${name} PRIVATE
        -include "${CMAKE_SOURCE_DIR}/bench/support/standard_output_guard.h")
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVEL_BENCH_TARGETS ${name})
endfunction()
