# Helpers every package uses, so warnings, sanitizers and test registration stay the same
# everywhere.

set(TESSARON_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TESSARON_WARNINGS -Wshadow=local)
  # GCC 12 warns falsely inside libstdc++ on some optimised std::string and std::variant code.
  list(APPEND TESSARON_WARNINGS -Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overflow
       -Wno-array-bounds)
endif()

# clang's thread-safety analysis over every package (core/mutex.h): a guarded field touched without
# its lock fails the build. First make sure the analysis really runs: a probe with an unguarded
# read must not compile.
if(TESSARON_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSARON_THREAD_SAFETY needs clang")
  endif()
  try_compile(_tessaron_probe_compiles "${CMAKE_BINARY_DIR}/thread_safety_probe"
    SOURCES "${PROJECT_SOURCE_DIR}/cmake/thread_safety_probe.cpp"
    COMPILE_DEFINITIONS -Wthread-safety -Werror=thread-safety
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}"
    CXX_STANDARD 20)
  if(_tessaron_probe_compiles)
    message(FATAL_ERROR "the thread-safety analysis let an unguarded read through")
  endif()
  list(APPEND TESSARON_WARNINGS -Wthread-safety -Werror=thread-safety)
  # The analysis is all this build is for, and it links nothing: the generated schema sources,
  # whose headers the checked sources need, are not compiled (Proto.cmake), which would be about a
  # tenth of the build. Package sources are compiled in full (-fsyntax-only saves no more than a
  # few per cent at -O0, and its results could not come from the compiler cache).
  set(TESSARON_SKIP_COMPILE "${PROJECT_SOURCE_DIR}/cmake/skip_compile.sh")
endif()

# Static libraries as thin archives: each names its objects where they lie instead of holding a
# copy, so a build tree keeps every object once (the copies were about an eighth of a sanitizer
# tree). The linker reads them as it reads whole archives.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# A test program of a debug or sanitizer build links every static library it needs with their
# debug information: GNU ld takes up to about 3 GB for the largest, and at the end of a build,
# where most of the links come together, as many links as compile jobs can take more memory than
# the machine has (the kernel then kills one and the build fails). Links run in a pool of their
# own, one per 6 GB of the machine's memory unless TESSARON_LINK_JOBS says otherwise.
set(TESSARON_LINK_JOBS "" CACHE STRING "Programs Ninja links at once (empty: one per 6 GB of memory)")
set(_tessaron_link_jobs "${TESSARON_LINK_JOBS}")
if(NOT _tessaron_link_jobs)
  cmake_host_system_information(RESULT _tessaron_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR _tessaron_link_jobs "${_tessaron_memory_mb} / 6144")
  if(_tessaron_link_jobs LESS 1)
    set(_tessaron_link_jobs 1)
  endif()
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tessaron_link=${_tessaron_link_jobs})
set(CMAKE_JOB_POOL_LINK tessaron_link)

# Programs are linked by LLVM's linker when the compiler can use it: GNU ld took about 70 s for
# the largest sanitizer test program and over an hour of CPU for a whole sanitizer tree, where
# lld takes about 6 s for the same program. Links are most of a build's tail (they wait for the
# libraries), so this is CI time. Every object the programs take from object libraries (the test
# build's flag and update configuration) still wins over the archives' definitions, as before.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TESSARON_HAVE_LLD)
if(TESSARON_HAVE_LLD)
  # GNU ld's own layout kept: the compiler's start-up, cold and hot functions each together in
  # the text (lld would interleave them), so starting the program touches fewer pages of it.
  add_link_options(-fuse-ld=lld LINKER:-z,keep-text-section-prefix)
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
  # Without the vptr check: the window's JavaScriptCore (built without the sanitizer) releases
  # its shared pointers through the copy of libstdc++'s control-block code our program exports,
  # and the check, blind to that library's type information, reports each release as an object
  # of the wrong type. The address checks and the other undefined-behaviour checks stay.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  # The sanitizers' per-check records hold pointers; in a position-independent program each one
  # is a run-time relocation, about a third of every test program (a whole sanitizer tree came
  # to about 19 GB). Linked at fixed addresses, the checks are the same and the tree is smaller.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  # The sanitizer preset compiles at -Og with line tables only (CMakePresets.json). The address
  # check pads every global, the undefined-behaviour checks' own records among them, and at -O0
  # every unit keeps its records for each inline function it instantiates, even where the linker
  # keeps another unit's copy: that padding was the largest part of every test program. -Og folds
  # the repeated checks of a function and emits fewer unused copies; the checks are the same, and
  # a report still names each function, inlined ones too, with its file and line. Stepping
  # through with local variables is the debug preset's job.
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
  set_property(GLOBAL APPEND PROPERTY TESSARON_LIBRARIES ${ARG_NAME})
endfunction()

# tessaron_precompile(HEADER <path> TARGETS ...): HEADER is included by nearly every unit of the
# targets, and what it brings (the generated service headers above all) is most of what each unit
# parses; it is parsed once per target instead. A unit that does not include it gets it first.
function(tessaron_precompile)
  cmake_parse_arguments(ARG "" "HEADER" "TARGETS" ${ARGN})
  foreach(target IN LISTS ARG_TARGETS)
    if(TARGET ${target})
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${ARG_HEADER}>")
    endif()
  endforeach()
endfunction()

# tessaron_test(NAME <target> SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [DISPLAY_TESTS <filter>])
# One GoogleTest program per package; each test case is a ctest test. DISPLAY_TESTS is a gtest
# filter of the cases that open windows: each holds one X display (ctest's "displays" resource)
# while it runs, since a window that goes while another case asks the X server about its own can
# fail that query. The build's resource specification has one display, so a plain ctest run
# takes them one at a time; scripts/test starts several virtual screens and hands ctest a
# specification with one entry per screen (testing/display_slot.cpp points each case at its own).
# Their cost puts them first in a run without timings of its own (as under CI): they are the
# longest tests and the displays their queue, so started last they would be the run's tail.
function(tessaron_test)
  if(NOT TESSARON_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;DISPLAY_TESTS" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(ARG_DISPLAY_TESTS)
    target_sources(${ARG_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/testing/display_slot.cpp")
  endif()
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
  if(ARG_DISPLAY_TESTS)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_DISPLAY_TESTS}"
      PROPERTIES ${props})
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_DISPLAY_TESTS}"
      PROPERTIES ${props} RESOURCE_GROUPS "displays:1" COST 1000)
  else()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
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
