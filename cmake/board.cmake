# Helpers for targets that run board code.
#
# Board code stores addresses of its static data in 32-bit host-visible
# words, so every executable that contains board code is linked non-PIE
# with its text at 0x40000000 (below 4 GB), and with immediate binding so
# no lazy symbol resolution ever happens inside a signal handler.

set(BOARD_LINK_OPTIONS -no-pie -Wl,-Ttext-segment=0x40000000 -Wl,-z,now)
set(BOARD_COMPILE_OPTIONS -fno-pie)

# Static library of board code (compiled without PIE so it can be linked
# into the fixed-address executables).
function(add_board_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${BOARD_COMPILE_OPTIONS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(add_board_executable name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${BOARD_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${BOARD_LINK_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# board_add_test(<name> SOURCES <files...> LIBS <targets...> [SERIAL] [TIMEOUT s])
# A GoogleTest executable built like a board executable; every test case is
# registered with CTest. SERIAL marks tests that measure real time and must
# not share the machine with other tests.
function(board_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_board_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# board_tests_from_dir(<prefix> LIBS <targets...>)
# Every tests/test_*.cpp of the calling directory becomes one test
# executable <prefix>_<stem>. A file named test_*_serial.cpp measures real
# time and runs alone.
function(board_tests_from_dir prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  set(kit)
  if(TARGET brd_testkit)
    set(kit brd_testkit)
  endif()
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    set(serial)
    if(stem MATCHES "_serial$")
      set(serial SERIAL)
    endif()
    board_add_test(${prefix}_${stem} SOURCES ${src} LIBS ${kit} ${T_LIBS} ${serial})
  endforeach()
endfunction()
