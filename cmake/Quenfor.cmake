# Shared build settings and helpers for every component.

add_library(quenfor_options INTERFACE)
target_compile_options(quenfor_options INTERFACE -Wall -Wextra)
# GCC 12 reports false -Wrestrict overlaps inside std::string copies (fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quenfor_options INTERFACE -Wno-restrict)
endif()
target_include_directories(quenfor_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(quenfor_options INTERFACE cxx_std_20)

if(QUENFOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENFOR_FUZZ needs clang (the fuzz preset)")
  endif()
  # Every library is instrumented for coverage; only the harnesses link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUENFOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QUENFOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Qt is found once, on demand, by the components that need it.
macro(quenfor_find_qt)
  if(NOT Qt6_FOUND)
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets ${ARGN})
  elseif(${ARGC} GREATER 0)
    find_package(Qt6 REQUIRED COMPONENTS ${ARGN})
  endif()
endmacro()

# The environment of every test program.
set(QUENFOR_TEST_ENV
  QT_QPA_PLATFORM=offscreen
  LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp
  QUENFOR_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config
  XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/state
  XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data)
if(QUENFOR_TSAN)
  # Qt's own event dispatcher rather than GLib's, whose allocator ThreadSanitizer
  # cannot follow between Qt's threads.
  list(APPEND QUENFOR_TEST_ENV
    TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1
    QT_NO_GLIB=1)
endif()

# The test programs of the components with threads, which the tsan preset
# builds and runs (see THREADS below).
if(QUENFOR_TESTS)
  add_custom_target(quenfor_thread_tests)
endif()

# quenfor_test_env(<var> <libs...>): the environment of a test program that
# links the given libraries. Programs with Qt's GUI get full allocation stacks,
# so that tests/lsan.supp can name the Qt and font-library functions whose
# allocations live to the end of the process.
function(quenfor_test_env var)
  set(env ${QUENFOR_TEST_ENV})
  if(QUENFOR_SANITIZE AND "${ARGN}" MATCHES "Qt6::(Gui|Widgets)|quenfor_viewer|quenfor_common")
    list(APPEND env ASAN_OPTIONS=fast_unwind_on_malloc=0)
  endif()
  set(${var} ${env} PARENT_SCOPE)
endfunction()

# quenfor_test(NAME [THREADS] SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...])
# A GoogleTest program whose tests are listed by ctest one by one. Every test
# sets its own registry database and simulator state in a temporary folder; as a
# safety net the XDG folders point into the build tree, never the user's own.
# THREADS: the program exercises threads; the tsan preset builds and runs it
# (its tests carry the label "threads").
function(quenfor_test name)
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quenfor_options GTest::gtest GTest::gtest_main ${T_LIBS})
  # The environment goes through `cmake -E env` as the test's launcher, because
  # gtest_discover_tests splits a list-valued ENVIRONMENT property. The launcher
  # keeps the rest of ctest's environment, CI included (see tests/support/PeerTool.h).
  quenfor_test_env(env ${T_LIBS})
  list(APPEND env ${T_ENV})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  set(properties TIMEOUT 300)
  if(T_THREADS)
    list(APPEND properties LABELS threads)
    add_dependencies(quenfor_thread_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# quenfor_bench(NAME SOURCES a.cpp LIBS ...)
function(quenfor_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE quenfor_options benchmark::benchmark benchmark::benchmark_main ${B_LIBS})
endfunction()
