# Project-wide compile settings and the helpers every folder uses.

add_compile_options(-Wall -Wextra)
# Every BOOST_ASSERT goes to the station's own fatal path.
add_compile_definitions(BOOST_ENABLE_ASSERT_HANDLER)
# Every exception a Boost facility would throw goes to the station's fatal
# path (boost::throw_exception in src/twfc/fcassert.cpp) instead.
add_compile_definitions(BOOST_NO_EXCEPTIONS)
string(TOUPPER "${ZEL_PLATFORM}" ZEL_PLATFORM_UPPER)
add_compile_definitions(ZEL_PLATFORM_${ZEL_PLATFORM_UPPER}=1)

if(ZEL_SANITIZE AND ZEL_TSAN)
  message(FATAL_ERROR "ZEL_SANITIZE and ZEL_TSAN exclude each other")
endif()
if(ZEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/sanitizer-ignore.txt)
  endif()
endif()
if(ZEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# With the fuzz targets, every object carries libFuzzer's coverage
# instrumentation, so one compile serves the tests, the benchmarks and the
# fuzz targets: only the fuzz targets link libFuzzer itself, the other
# programs find the hooks' defaults in the sanitizer runtime.
if(ZEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZEL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(NOT ZEL_SANITIZE)
    message(FATAL_ERROR "ZEL_FUZZ needs ZEL_SANITIZE: the coverage hooks' defaults come with the sanitizer runtime")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(ZEL_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/libraries ${PROJECT_BINARY_DIR}/generated)

# zel_library(<name> SOURCES ... [DEPS ...]): static library zel_<name>.
# The libraries form a strict stack: the top CMakeLists.txt adds the folders
# of ZEL_LIBRARY_DIRS from the bottom up, so a library of this tree that a
# new one may depend on is already defined; any other is a layering fault.
function(zel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^zel_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "zel_library(${name}): ${dep} is not a library below ${name} in ZEL_LIBRARY_DIRS")
    endif()
  endforeach()
  if(NOT ARG_SOURCES)
    # A library folder whose sources are still to come.
    add_library(zel_${name} INTERFACE)
    target_include_directories(zel_${name} INTERFACE ${ZEL_INCLUDE_DIRS})
    target_link_libraries(zel_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(zel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zel_${name} PUBLIC ${ZEL_INCLUDE_DIRS})
  target_link_libraries(zel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zel_test(<name> SOURCES ... [DEPS ...]): one GoogleTest binary test_<name>,
# each test case registered with CTest so they run in parallel.
function(zel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${ZEL_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name} ENVIRONMENT "ZEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zel_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program.
function(zel_bench name)
  if(NOT ZEL_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${ZEL_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zel_fuzz(<name> SOURCE <file> [DEPS ...]): a libFuzzer target fuzz_<name>
# (with ZEL_FUZZ), linked from the same libraries as the tests, and, with the
# tests, a replay program that runs the seed corpus fuzz/corpus/<name>/ as a
# CTest test.
function(zel_fuzz name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(ZEL_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCE})
    target_include_directories(fuzz_${name} PRIVATE ${ZEL_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    add_dependencies(zel_fuzz_targets fuzz_${name})
  endif()
  if(ZEL_TESTS)
    add_executable(fuzz_replay_${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_include_directories(fuzz_replay_${name} PRIVATE ${ZEL_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${ARG_DEPS})
    add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay_${name} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
  endif()
endfunction()

# Routes the system calls that could change the PC (commands, reboot, module
# loads, host name, device nodes, mounts, and the raw syscall entry) to the
# sim's guard wrappers (src/platform/sim/guards/) for a target.
set(ZEL_GUARDED_CALLS system popen execv execve execvp execvpe execl execle execlp execveat fexecve
  posix_spawn posix_spawnp reboot init_module finit_module delete_module sethostname setdomainname
  mknod mknodat mount umount umount2 syscall)
function(zel_link_sim_guards target)
  if(NOT ZEL_PLATFORM STREQUAL "sim")
    return()
  endif()
  if(NOT TARGET zel_sim_guards)
    message(FATAL_ERROR "zel_link_sim_guards(${target}): the zel_sim_guards target must be defined first")
  endif()
  foreach(call IN LISTS ZEL_GUARDED_CALLS)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${call}")
  endforeach()
  # Pulls the guards in even when the archive comes before the first library
  # that calls one of them.
  target_link_options(${target} PRIVATE "LINKER:--undefined=__wrap_system")
  target_link_libraries(${target} PRIVATE zel_sim_guards)
endfunction()
