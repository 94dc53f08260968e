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
# Clang holds the lock annotations of runtime/threadannotations.h against the
# code; the libraries listed here fail their build on a breach (their
# annotated mutexes must stay clean), the others only warn.
set(ZEL_THREAD_SAFETY_STRICT core ui application)
if(ZEL_THREAD_SAFETY)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-Wthread-safety)
  else()
    message(STATUS "ZEL_THREAD_SAFETY: only clang checks lock annotations; skipped")
    set(ZEL_THREAD_SAFETY OFF)
  endif()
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

# Unity builds: each library and test program is compiled as a few joined
# sources, so that the headers they share (the standard library, Boost,
# GoogleTest, RapidJSON) are parsed once per group instead of once per file.
# zel_library and zel_test turn it on for every target they make; NO_UNITY
# in their call (or UNITY_BUILD OFF on the target) opts one out.
#
# Joining files is only safe while no name of one leaks into another, so the
# groups are made by cmake/unity_check.py: at configure time it puts together
# only files that share no internal name (unnamed namespaces, static, const),
# no macro and no using-directive of a kind that would reach the next file; a
# file that clashes with every group is compiled alone. Before each build of a
# target the same script checks that its groups still hold after later edits,
# and fails with the names and places when they do not, instead of letting a
# joined file redefine or silently re-resolve a name; that failure also makes
# the next build re-run CMake, which groups the files anew.
option(ZEL_UNITY "Compile libraries and test programs as joined sources (unity build)" ON)
set(ZEL_UNITY_BATCH 8 CACHE STRING "Most files joined into one unity source")
set(ZEL_UNITY_CHECK ${PROJECT_SOURCE_DIR}/cmake/unity_check.py)
if(ZEL_UNITY)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No python3: building without unity sources")
    set(ZEL_UNITY OFF)
  endif()
endif()
set(ZEL_UNITY_REGROUP ${PROJECT_BINARY_DIR}/unity-regroup)
if(ZEL_UNITY)
  if(NOT EXISTS ${ZEL_UNITY_REGROUP})
    file(WRITE ${ZEL_UNITY_REGROUP} "")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEL_UNITY_REGROUP})
endif()

# GoogleTest's headers, the heaviest every test source includes, are
# precompiled once per test program. Not with a compiler launcher (ccache):
# it would not cache objects built with a precompiled header, which costs a
# developer's rebuilds more than the header saves.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(zel_pch_default OFF)
else()
  set(zel_pch_default ON)
endif()
option(ZEL_PCH "Precompile GoogleTest's headers for the test programs" ${zel_pch_default})

# Test programs and benchmarks are not fuzzed: their own sources go without
# the fuzzer's coverage hooks (the libraries they link keep them), which costs
# a sanitizer build a tenth of each test compile for nothing.
function(_zel_no_fuzz_hooks target)
  if(ZEL_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# zel_unity(<target>): joins the target's sources in checked groups (after the
# rest of the calling CMakeLists.txt, so that source properties set there and
# an opt-out count).
function(zel_unity target)
  if(NOT ZEL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc warns about a class whose base lives in an unnamed namespace unless
    # both are in the main file; a joined .cpp is an included file to it,
    # though it is still included nowhere else.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _zel_unity_groups [[${target}]])")
endfunction()

function(_zel_unity_groups target)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(candidates)
  set(others)
  foreach(src IN LISTS sources)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR ${source_dir})
    set(joinable FALSE)
    if(src MATCHES "\\.(c|cc|cpp|cxx)$" AND NOT src MATCHES "\\$<" AND EXISTS ${abs})
      set(joinable TRUE)
      # CMake compiles these alone anyway; generated files cannot be read yet.
      foreach(prop GENERATED SKIP_UNITY_BUILD_INCLUDE COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${abs} ${prop})
        if(value)
          set(joinable FALSE)
        endif()
      endforeach()
    endif()
    if(joinable)
      list(APPEND candidates ${abs})
    else()
      list(APPEND others ${src})
    endif()
  endforeach()
  set(groups_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity-groups)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${ZEL_UNITY_CHECK} --batch ${ZEL_UNITY_BATCH}
                          --groups-out ${groups_file} ${candidates}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/unity_check.py could not group the sources of ${target}")
  endif()
  file(STRINGS ${groups_file} lines)
  set(grouped)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 group)
    list(GET fields 1 file)
    set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${target}_${group})
    list(APPEND grouped ${file})
  endforeach()
  foreach(file IN LISTS candidates)
    if(NOT file IN_LIST grouped)
      list(APPEND others ${file})
    endif()
  endforeach()
  # A group's files are joined in the order of the target's sources: the
  # order the script chose, which puts using-directives last.
  set_property(TARGET ${target} PROPERTY SOURCES ${others} ${grouped})
  if(grouped)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity-ok)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${Python3_EXECUTABLE} ${ZEL_UNITY_CHECK} --target ${target} --verify ${groups_file}
              --stamp ${stamp} --regroup ${ZEL_UNITY_REGROUP} --base ${PROJECT_SOURCE_DIR}
      DEPENDS ${grouped} ${ZEL_UNITY_CHECK} ${groups_file}
      COMMENT "Checking the joined sources of ${target}"
      VERBATIM)
    add_custom_target(${target}_unity_check DEPENDS ${stamp})
    add_dependencies(${target} ${target}_unity_check)
  endif()
endfunction()

# zel_library(<name> SOURCES ... [DEPS ...] [NO_UNITY]): static library zel_<name>.
# The libraries form a strict stack: the top CMakeLists.txt adds the folders
# of ZEL_LIBRARY_DIRS from the bottom up, so a library of this tree that a
# new one may depend on is already defined; any other is a layering fault.
function(zel_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS" ${ARGN})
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
  if(NOT ARG_NO_UNITY)
    zel_unity(zel_${name})
  endif()
  if(ZEL_THREAD_SAFETY AND name IN_LIST ZEL_THREAD_SAFETY_STRICT)
    target_compile_options(zel_${name} PRIVATE -Werror=thread-safety)
  endif()
endfunction()

# The optimisation of the own sources of test programs and benchmarks in
# optimised builds. The code under test comes from the libraries at the
# build's level; the optimiser's time on the long, assertion-heavy test bodies
# is most of a test compile. With ASan+UBSan (CI) they are not optimised at
# all: their instrumented bodies compile about three times faster at -O0 than
# at -O1, and the tests' run time is the libraries'. Benchmark figures of a
# sanitizer build mean nothing, so its benchmarks only have to build.
if(ZEL_SANITIZE)
  set(ZEL_TEST_OPT -O0)
else()
  set(ZEL_TEST_OPT -O1)
endif()

# The compile options of a test program's own sources.
function(_zel_test_compile_options target)
  _zel_no_fuzz_hooks(${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${ZEL_TEST_OPT}>)
endfunction()

# zel_test(<name> SOURCES ... [DEPS ...] [NO_UNITY]): one GoogleTest binary
# test_<name>, each test case registered with CTest so they run in parallel.
function(zel_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  if(NOT ARG_NO_UNITY)
    zel_unity(test_${name})
  endif()
  _zel_test_compile_options(test_${name})
  if(ZEL_PCH)
    # One precompiled GoogleTest for every test program: they compile with the
    # same options, and a program's own definitions only add macros.
    if(NOT TARGET zel_test_pch)
      add_library(zel_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
      target_link_libraries(zel_test_pch PRIVATE GTest::gtest GTest::gmock)
      target_precompile_headers(zel_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
      _zel_test_compile_options(zel_test_pch)
    endif()
    target_precompile_headers(test_${name} REUSE_FROM zel_test_pch)
  endif()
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
  _zel_no_fuzz_hooks(bench_${name})
  if(ZEL_SANITIZE)
    target_compile_options(bench_${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${ZEL_TEST_OPT}>)
  endif()
endfunction()

# zel_fuzz(<name> SOURCE <file> [DEPS ...]): a libFuzzer target fuzz_<name>
# (with ZEL_FUZZ), linked from the same libraries as the tests, and, with the
# tests, a replay program that runs the seed corpus fuzz/corpus/<name>/ as a
# CTest test. Both link one compile of the source (the object library
# fuzz_src_<name>: compile options and include folders of a target go there),
# and every replay program the one compile of fuzz/replay_main.cpp.
function(zel_fuzz name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  if(NOT ZEL_FUZZ AND NOT ZEL_TESTS)
    return()
  endif()
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  add_library(fuzz_src_${name} OBJECT ${ARG_SOURCE})
  target_include_directories(fuzz_src_${name} PRIVATE ${ZEL_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_src_${name} PUBLIC ${ARG_DEPS})
  if(ZEL_FUZZ)
    add_executable(fuzz_${name} $<TARGET_OBJECTS:fuzz_src_${name}>)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    add_dependencies(zel_fuzz_targets fuzz_${name})
  endif()
  if(ZEL_TESTS)
    if(NOT TARGET zel_fuzz_replay_main)
      add_library(zel_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(fuzz_replay_${name} $<TARGET_OBJECTS:fuzz_src_${name}> $<TARGET_OBJECTS:zel_fuzz_replay_main>)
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
