# Shared build settings and helpers for every component.

add_library(quenfor_options INTERFACE)
target_compile_options(quenfor_options INTERFACE -Wall -Wextra)
# GCC 12 reports false -Wrestrict overlaps inside std::string copies (fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quenfor_options INTERFACE -Wno-restrict)
endif()
target_include_directories(quenfor_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(quenfor_options INTERFACE cxx_std_20)

if(QUENFOR_SANITIZE)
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

# quenfor_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...])
# A GoogleTest program whose tests are listed by ctest one by one. Every test
# sets its own registry database and simulator state in a temporary folder; as a
# safety net the XDG folders point into the build tree, never the user's own.
function(quenfor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quenfor_options GTest::gtest GTest::gtest_main ${T_LIBS})
  # The environment goes through `cmake -E env` as the test's launcher, because
  # gtest_discover_tests splits a list-valued ENVIRONMENT property. The launcher
  # keeps the rest of ctest's environment, CI included (see tests/support/PeerTool.h).
  set(env QT_QPA_PLATFORM=offscreen
          LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp
          QUENFOR_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}
          XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config
          XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/state
          XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data
          ${T_ENV})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# quenfor_bench(NAME SOURCES a.cpp LIBS ...)
function(quenfor_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE quenfor_options benchmark::benchmark benchmark::benchmark_main ${B_LIBS})
endfunction()
