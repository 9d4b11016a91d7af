# The few functions every library, test, benchmark and fuzz target of the stack is declared with.
#
#   korva_add_library(<target> [MODULE] [SOURCES ...] [LINKS ...] [PRIVATE_LINKS ...])
#       Shared library from <dir>/src (all .cpp below it unless SOURCES is given), public headers in
#       <dir>/include, private ones in <dir>/src. Built into build/bin (MODULE: build/bin/libs, for the
#       libraries loaded by name at run time). Symbols are hidden unless exported.
#   korva_add_test(<target> SOURCES ... [LINKS ...] [LABELS unit|net|gui|slow ...] [ENVIRONMENT VAR=value]
#                  [TIMEOUT seconds])
#       GoogleTest executable registered with ctest, one ctest entry per test case, named as gtest names it
#       (give every INSTANTIATE_TEST_SUITE_P a name generator, see tests/support/ParamName.h). ENVIRONMENT, one
#       variable (test discovery does not carry a list through), is set for every case. TIMEOUT (default 300)
#       bounds each case. A net or gui test, and every benchmark, starts with loopback link settings and the
#       loopback guard on (tests/support/LoopbackLinkEnvironment.cpp).
#   korva_add_benchmark(<target> SOURCES ... [LINKS ...] [NET])
#       Google Benchmark program in build/bench, which scripts/bench runs, and the ctest entry <target>.brief
#       (label bench) that runs it once with --brief: each of its benchmarks one short iteration, no figure judged,
#       so that a benchmark that hangs, crashes or fails breaks the suite. NET: it talks to the emulator, so the
#       entry is labelled net as well and scripts/test runs it in the private network namespace.
#   korva_add_fuzz(<target> SOURCES ... [LINKS ...] [CORPUS dir] [REPLAY_ROUNDS n])
#       A libFuzzer entry point (LLVMFuzzerTestOneInput). Always built as a replay test that runs the
#       corpus and a fixed set of mutations of it (20000, or n for an entry point whose inputs take long);
#       with KORVA_FUZZ=ON (clang only) also as the libFuzzer binary build/fuzz/<target>, which scripts/fuzz
#       runs.
#   korva_runnable(<target> ...)
#       Part of the runnable tree (a program or data of build/bin); the target `runnable` builds every library
#       and what is declared so, and nothing else (scripts/run).

set(KORVA_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(KORVA_MODULE_DIR ${CMAKE_BINARY_DIR}/bin/libs)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KORVA_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KORVA_BIN_DIR})
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(KORVA_WERROR)
  add_compile_options(-Werror)
endif()

if(KORVA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVA_SANITIZE must be empty, 'address' or 'thread'")
endif()
# clang links its sanitizer runtime into executables only; the libraries find it there at load time,
# so they cannot be linked with --no-undefined.
set(KORVA_NO_UNDEFINED -Wl,--no-undefined)
if(NOT KORVA_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KORVA_NO_UNDEFINED "")
endif()
if(KORVA_FUZZ)
  # Only clang with its libFuzzer runtime builds the fuzzers; anything else would quietly build none.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVA_FUZZ=ON needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}: "
      "configure with CC=clang CXX=clang++, or leave KORVA_FUZZ off (the replay tests build anyway)")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }]] KORVA_LIBFUZZER_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT KORVA_LIBFUZZER_LINKS)
    message(FATAL_ERROR "KORVA_FUZZ=ON: ${CMAKE_CXX_COMPILER} cannot link a libFuzzer binary "
      "(-fsanitize=fuzzer); install clang's runtime (libclang-rt-14-dev, scripts/install-deps)")
  endif()
  # Coverage instrumentation for the libraries a fuzzer drives.
  add_compile_options(-fsanitize=fuzzer-no-link)

  # build/fuzz/fuzzers.txt: one line per libFuzzer binary of build/fuzz/, its name and its corpus folder
  # (tab between), written once every folder has declared its targets. scripts/fuzz runs what it lists.
  function(korva_write_fuzzer_list)
    get_property(lines GLOBAL PROPERTY KORVA_FUZZERS)
    list(JOIN lines "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzzers.txt "${text}\n")
  endfunction()
  cmake_language(DEFER CALL korva_write_fuzzer_list)
endif()

function(korva_runnable)
  set_property(GLOBAL APPEND PROPERTY KORVA_RUNNABLE ${ARGN})
endfunction()
function(korva_add_runnable_target)
  get_property(targets GLOBAL PROPERTY KORVA_RUNNABLE)
  add_custom_target(runnable)
  add_dependencies(runnable ${targets})
endfunction()
cmake_language(DEFER CALL korva_add_runnable_target)

function(korva_add_library target)
  cmake_parse_arguments(ARG "MODULE" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  korva_runnable(${target})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  target_link_options(${target} PRIVATE ${KORVA_NO_UNDEFINED})
  if(ARG_MODULE)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${KORVA_MODULE_DIR}
      BUILD_RPATH "$ORIGIN;$ORIGIN/.."
      INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
    install(TARGETS ${target} LIBRARY DESTINATION bin/libs)
  else()
    set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION bin)
  endif()
endfunction()

function(korva_add_test target)
  cmake_parse_arguments(ARG "" "ENVIRONMENT;TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment "")
  if(ARG_ENVIRONMENT)
    set(environment ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A test that may reach the network starts with loopback link settings of its own and the loopback guard on
  # (tests/support/LoopbackLinkEnvironment.cpp), however it is run.
  if("net" IN_LIST ARG_LABELS OR "gui" IN_LIST ARG_LABELS)
    target_link_libraries(${target} PRIVATE korva_loopback_link_environment winshim)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${KORVA_BIN_DIR}")
  # Discovery flattens its properties into one list, which would split several labels: those are set on the
  # discovered cases by a file of their own, read after the discovery's.
  list(LENGTH ARG_LABELS label_count)
  set(labels LABELS ${ARG_LABELS})
  if(label_count GREATER 1)
    set(labels "")
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${labels_file} "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS}]==])\nendif()\n")
  endif()
  # ctest names are the gtest names (a parameterised case by its name generator or index), never the
  # printed parameter, so they read the same in every build and `ctest -R` finds them again.
  gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
    PROPERTIES ${labels} TIMEOUT ${ARG_TIMEOUT} ${environment})
  if(label_count GREATER 1)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

function(korva_add_benchmark target)
  if(NOT KORVA_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "NET" "" "SOURCES;LINKS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} benchmark::benchmark Threads::Threads
    korva_loopback_link_environment winshim)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${KORVA_BIN_DIR}")
  # What the figures were measured with: the build type and its flags.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" build_flags)
  target_compile_definitions(${target} PRIVATE KORVA_BUILD_TYPE="${CMAKE_BUILD_TYPE}"
    KORVA_BUILD_FLAGS="${build_flags}")
  set(labels bench)
  if(ARG_NET)
    list(APPEND labels net)
  endif()
  add_test(NAME ${target}.brief COMMAND ${target} --brief)
  set_tests_properties(${target}.brief PROPERTIES LABELS "${labels}" TIMEOUT 180)
endfunction()

function(korva_add_fuzz target)
  cmake_parse_arguments(ARG "" "CORPUS;REPLAY_ROUNDS" "SOURCES;LINKS" ${ARGN})
  add_executable(${target}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
  target_link_libraries(${target}_replay PRIVATE ${ARG_LINKS} Threads::Threads)
  if(ARG_REPLAY_ROUNDS)
    target_compile_definitions(${target}_replay PRIVATE KORVA_REPLAY_ROUNDS=${ARG_REPLAY_ROUNDS})
  endif()
  set_target_properties(${target}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    BUILD_RPATH "${KORVA_BIN_DIR}")
  set(corpus "")
  if(ARG_CORPUS)
    set(corpus ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${target} COMMAND ${target}_replay ${corpus})
  set_tests_properties(fuzz.${target} PROPERTIES LABELS unit TIMEOUT 300)
  if(KORVA_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} Threads::Threads)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
      BUILD_RPATH "${KORVA_BIN_DIR}")
    set_property(GLOBAL APPEND PROPERTY KORVA_FUZZERS "${target}\t${corpus}")
  endif()
endfunction()

#   korva_add_test_dir(<prefix> [SUBDIRS dir ...] [LINKS ...] [LABELS ...])
#       One GoogleTest executable <prefix>_<file> for every tests/*.cpp of the current folder (and every
#       tests/<dir>/*.cpp of the SUBDIRS), so the areas of a library build and fail apart. Files named net_*.cpp
#       get the label net. The tests include the library's own helpers as "support/X.h" (tests/support/) and
#       stand-ins of the modules it loads as "standin/X.h" (tests/standin/); korva_test_support gives the
#       helpers that every library's tests share (the top-level tests/support/) by their names.
function(korva_add_test_dir prefix)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;LINKS;LABELS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(dir ${ARG_SUBDIRS})
    file(GLOB dir_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND files ${dir_files})
  endforeach()
  foreach(f ${files})
    get_filename_component(stem ${f} NAME_WE)
    set(labels ${ARG_LABELS})
    if(stem MATCHES "^net_")
      set(labels net)
    elseif(NOT labels)
      set(labels unit)
    endif()
    korva_add_test(${prefix}_${stem} SOURCES ${f} LINKS ${ARG_LINKS} LABELS ${labels})
    target_include_directories(${prefix}_${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endforeach()
endfunction()
