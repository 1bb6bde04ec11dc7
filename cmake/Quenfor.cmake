# Shared build settings and helpers for every component.

add_library(quenfor_options INTERFACE)
target_compile_options(quenfor_options INTERFACE -Wall -Wextra)
# GCC 12 reports false -Wrestrict overlaps inside std::string copies (fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quenfor_options INTERFACE -Wno-restrict)
endif()
target_include_directories(quenfor_options INTERFACE ${CMAKE_SOURCE_DIR})
# Qt without its keywords (signals, slots, emit, foreach): its headers come
# into every unit of a target with Qt through the precompiled header, where
# those words are ordinary names. Use Q_SIGNALS, Q_SLOTS and Q_EMIT.
add_compile_definitions(QT_NO_KEYWORDS)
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
  # GCC 12 sees false overflows in std::string and std::copy through ThreadSanitizer's
  # instrumentation; the other builds keep these warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow)
  endif()
  add_link_options(-fsanitize=thread)
elseif(QUENFOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizer builds (ci, tsan, fuzz) test the code rather than measure it.
if(QUENFOR_SANITIZE OR QUENFOR_TSAN OR QUENFOR_FUZZ)
  set(QUENFOR_INSTRUMENTED ON)
else()
  set(QUENFOR_INSTRUMENTED OFF)
endif()

# quenfor_fast_loops(<target>): for the colour kernels, whose loops rely on the
# loop vectoriser, which -O2 (GCC 12) leaves mostly off: -O3. In the sanitizer
# builds -O1: GCC spends minutes on their flattened, instrumented copies at -O3
# (the demosaicing unit alone: 8 minutes at -O3, 1.5 at -O1).
function(quenfor_fast_loops target)
  if(QUENFOR_INSTRUMENTED)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  else()
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
  endif()
endfunction()

# quenfor_test_code_options(<target>): how the tests' own code is compiled in the
# sanitizer builds. -O1: a third of the compile time of -O2, and what the
# sanitizers are meant to run at. In the ASan build without UBSan's checks,
# which double the compile time of GoogleTest's expansions; the code under test
# lives in the libraries, which keep them.
function(quenfor_test_code_options target)
  if(QUENFOR_INSTRUMENTED)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  endif()
  if(QUENFOR_SANITIZE AND NOT QUENFOR_FUZZ AND NOT QUENFOR_TSAN)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# Precompiled headers, one per kind of target: each is built once by a small
# donor target and reused (REUSE_FROM) by every target of its kind, whose
# compile flags match the donor's (executables and libraries differ in
# position independence). GoogleTest for the test programs, Qt's widgets for
# the code that uses them, both for the tests of that code.
set(QUENFOR_PCH_STD <algorithm> <cstdint> <cstring> <functional> <map> <memory> <mutex> <string>
                    <string_view> <thread> <vector>)
set(QUENFOR_PCH_QT <QApplication> <QCheckBox> <QComboBox> <QHBoxLayout> <QImage> <QLabel>
                   <QLineEdit> <QMenu> <QPainter> <QPushButton> <QString> <QTimer> <QVBoxLayout>
                   <QWidget>)
option(QUENFOR_PCH "Precompiled headers for GoogleTest and Qt" ON)
# The largest libraries compiled in batches of units (a clean build spends less
# time on the code every unit shares).
option(QUENFOR_UNITY "Unity builds of the largest libraries" ON)
function(quenfor_unity target)
  if(QUENFOR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A class of one unit that uses that unit's unnamed namespace is no fault
    # once units are batched (GCC takes the batched units for headers).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# quenfor_use_pch(<target> <kind>): kind is test (GoogleTest), qt_test
# (GoogleTest and Qt) or qt (a library with Qt).
function(quenfor_use_pch target kind)
  if(NOT QUENFOR_PCH)
    return()
  endif()
  set(donor quenfor_pch_${kind})
  if(NOT TARGET ${donor})
    set(source ${CMAKE_BINARY_DIR}/quenfor_pch/${kind}.cpp)
    if(kind STREQUAL "qt")
      file(WRITE ${source} "// Donor of the precompiled header of the libraries with Qt.\n")
      add_library(${donor} STATIC ${source})
      target_link_libraries(${donor} PRIVATE quenfor_options Qt6::Widgets)
      target_precompile_headers(${donor} PRIVATE ${QUENFOR_PCH_STD} ${QUENFOR_PCH_QT})
    else()
      file(WRITE ${source} "// Donor of the precompiled header of the test programs.\nint main() {}\n")
      add_executable(${donor} ${source})
      target_link_libraries(${donor} PRIVATE quenfor_options GTest::gtest GTest::gmock)
      if(kind STREQUAL "qt_test")
        target_link_libraries(${donor} PRIVATE Qt6::Widgets)
        target_precompile_headers(${donor} PRIVATE ${QUENFOR_PCH_STD} <gmock/gmock.h>
                                  <gtest/gtest.h> ${QUENFOR_PCH_QT})
      else()
        target_precompile_headers(${donor} PRIVATE ${QUENFOR_PCH_STD} <gmock/gmock.h>
                                  <gtest/gtest.h>)
      endif()
    endif()
    set_target_properties(${donor} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT kind STREQUAL "qt")
      quenfor_test_code_options(${donor})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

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
# links the given libraries.
function(quenfor_test_env var)
  set(env ${QUENFOR_TEST_ENV})
  set(${var} ${env} PARENT_SCOPE)
endfunction()

# quenfor_passes_qt(<var> <libs...>): true when Qt's usage requirements reach
# what links the libraries: one of them is a Qt target or has one in its link
# interface, directly or further down. They bring -fPIC and the QT_*_LIB
# definitions, which the precompiled header of a test program must match.
function(quenfor_passes_qt var)
  set(queue ${ARGN})
  set(seen)
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib IN_LIST seen OR lib MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    if(TARGET ${lib})
      get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND queue ${interface})
      endif()
    endif()
  endwhile()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# quenfor_test(NAME [THREADS] [SERIAL] SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...]
#              [TIMEOUT seconds])
# A GoogleTest program whose tests are listed by ctest one by one. Every test
# sets its own registry database and simulator state in a temporary folder; as a
# safety net the XDG folders point into the build tree, never the user's own.
# THREADS: the program exercises threads; the tsan preset builds and runs it
# (its tests carry the label "threads"). SERIAL: ctest runs its tests alone.
# DESKTOP: a Qt program whose windows run on a desktop of its own, Xvfb with
# the openbox window manager (tests/support/Desktop.h; label "desktop").
function(quenfor_test name)
  cmake_parse_arguments(T "THREADS;SERIAL;DESKTOP" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    list(APPEND T_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/DesktopMain.cpp)
    list(APPEND T_LIBS quenfor_test_desktop)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quenfor_options GTest::gtest GTest::gtest_main ${T_LIBS})
  quenfor_test_code_options(${name})
  quenfor_passes_qt(qt ${T_LIBS})
  if(qt)
    quenfor_find_qt()
    target_link_libraries(${name} PRIVATE Qt6::Widgets)  # the flags of the header's donor
    quenfor_use_pch(${name} qt_test)
  else()
    quenfor_use_pch(${name} test)
  endif()
  # The environment goes through `cmake -E env` as the test's launcher, because
  # gtest_discover_tests splits a list-valued ENVIRONMENT property. The launcher
  # keeps the rest of ctest's environment, CI included (see tests/support/PeerTool.h).
  quenfor_test_env(env ${T_LIBS})
  list(APPEND env ${T_ENV})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(T_THREADS)
    list(APPEND properties LABELS threads)
    add_dependencies(quenfor_thread_tests ${name})
  elseif(T_DESKTOP)
    list(APPEND properties LABELS desktop)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# quenfor_bench(NAME SOURCES a.cpp LIBS ...): a benchmark program, built by the
# bench build preset (target quenfor_benchmarks).
if(QUENFOR_BENCH)
  add_custom_target(quenfor_benchmarks)
endif()
function(quenfor_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  add_dependencies(quenfor_benchmarks ${name})
  target_link_libraries(${name} PRIVATE quenfor_options benchmark::benchmark benchmark::benchmark_main ${B_LIBS})
endfunction()
