# Helpers every package uses, so warnings, sanitizers and test registration stay the same
# everywhere.

set(TESSARON_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TESSARON_WARNINGS -Wshadow=local)
  # GCC 12 warns falsely inside libstdc++ on some optimised std::string and std::variant code.
  list(APPEND TESSARON_WARNINGS -Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overflow
       -Wno-array-bounds)
endif()

# Debug information is written compressed: a debug and a sanitizer build of the whole tree
# otherwise take about 10 GB, most of it DWARF.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz TESSARON_HAVE_GZ)
if(TESSARON_HAVE_GZ)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

if(TESSARON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every library a fuzz target links carries coverage instrumentation; without it libFuzzer sees
# only the target's own file and cannot steer into the parsers it calls.
if(TESSARON_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tessaron_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A package: a static library whose public headers are included by path from the source root.
function(tessaron_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARON_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tessaron_test(NAME <target> SOURCES ... [DEPS ...] [LABELS ...] [ENV ...])
# One GoogleTest program per package; each test case is a ctest test.
function(tessaron_test)
  if(NOT TESSARON_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARON_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tessaron_fuzz(NAME <target> SOURCES ... [DEPS ...] [CORPUS <dir>])
# With TESSARON_FUZZ a libFuzzer program; otherwise the same entry point linked with a small
# driver that replays the seed corpus, registered as a test so the target never rots.
function(tessaron_fuzz)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARON_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  if(TESSARON_FUZZ)
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${ARG_NAME} PRIVATE tessaron_fuzz_replay)
    if(TESSARON_TESTS AND ARG_CORPUS)
      add_test(NAME ${ARG_NAME}.replay COMMAND ${ARG_NAME} "${ARG_CORPUS}")
      set_tests_properties(${ARG_NAME}.replay PROPERTIES LABELS fuzz TIMEOUT 120)
    endif()
  endif()
endfunction()

# tessaron_bench(NAME <target> SOURCES ... [DEPS ...]): a Google Benchmark program, run by hand.
function(tessaron_bench)
  if(NOT TESSARON_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARON_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
