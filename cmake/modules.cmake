# One static library per module folder, so that a module builds and tests on
# its own. A module sits in an area (src/<area>/<module>: shared, host,
# platform) or is a whole process on its own (src/keeper, src/cli); the area
# libraries (quorvane_shared, quorvane_host, quorvane_keeper, ...) gather the
# modules of their folder.
#
#   quorvane_module(DEPS <modules...> LIBS <imported targets...>)
#     in src/<area>/<module>/CMakeLists.txt or src/<process>/CMakeLists.txt;
#     the module is q_<module> (q_<process>).
#   quorvane_test(DEPS <more modules...> LIBS <...> [NEEDS_EXE] [TIMEOUT <seconds>])
#     in tests/<area>/<module>/CMakeLists.txt (tests/<process>/...); links
#     q_<module>, gtest_main and tests/support (quorvane_test_support).
#     Without a CMakeLists.txt a test folder gets exactly that by default.
#     NEEDS_EXE builds the quorvane executable first and passes its path as
#     the compile definition QUORVANE_EXE. TIMEOUT (300 s by default) bounds
#     each test of the folder.

function(quorvane_module)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_filename_component(area_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(area ${area_dir} NAME)
  if(area_dir STREQUAL "${PROJECT_SOURCE_DIR}/src")
    set(area ${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(q_${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(q_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(q_${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  foreach(dep ${M_DEPS})
    target_link_libraries(q_${name} ${scope} q_${dep})
  endforeach()
  target_link_libraries(q_${name} ${scope} Threads::Threads ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_AREA_${area} q_${name})
endfunction()

function(quorvane_test)
  cmake_parse_arguments(T "NEEDS_EXE" "TIMEOUT" "DEPS;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE q_${name} quorvane_test_support GTest::gtest_main
                                             GTest::gmock ${T_LIBS})
  foreach(dep ${T_DEPS})
    target_link_libraries(test_${name} PRIVATE q_${dep})
  endforeach()
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_NEEDS_EXE)
    add_dependencies(test_${name} quorvane)
    target_compile_definitions(test_${name} PRIVATE QUORVANE_EXE="$<TARGET_FILE:quorvane>")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
