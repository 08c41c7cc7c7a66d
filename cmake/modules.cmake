# One static library per module folder, so that a module builds and tests on
# its own. A module sits in an area (src/<area>/<module>: shared, host,
# platform) or is a whole process on its own (src/keeper, src/cli); the area
# libraries (quorvane_shared, quorvane_host, quorvane_keeper, ...) gather the
# modules of their folder.
#
#   quorvane_module(DEPS <modules...> LIBS <imported targets...>)
#     in src/<area>/<module>/CMakeLists.txt or src/<process>/CMakeLists.txt;
#     the module is q_<module> (q_<process>).
#   quorvane_test(DEPS <more modules...> LIBS <...> [NEEDS_EXE] [NO_UNITY] [TIMEOUT <seconds>])
#     in tests/<area>/<module>/CMakeLists.txt (tests/<process>/...); links
#     q_<module>, tests/support (quorvane_test_support) and its entry
#     (quorvane_test_main).
#     Without a CMakeLists.txt a test folder gets exactly that by default.
#     Its tests carry the ctest label <module> (scripts/test --modules).
#     The folder's sources compile in unity batches of QUORVANE_TEST_UNITY
#     files; NO_UNITY compiles them one by one (files whose private names
#     clash once they share a batch). One by one costs several times as
#     much (see QUORVANE_TEST_UNITY), so a folder rather keeps each file's
#     private names in a namespace named after the file (tests/host/tui).
#     NEEDS_EXE builds the quorvane executable first and passes its path as
#     the compile definition QUORVANE_EXE. KEEPER_EXE says the folder starts
#     that executable only as the terminal keeper: a ThreadSanitizer build
#     (QUORVANE_KEEPER_ONLY_EXE) passes the keeper-only build of it instead
#     (quorvane_keeper_only),
#     which spares that build the command line, the host's entry and the
#     window client while the keeper still runs sanitized. TIMEOUT (300 s by default) bounds
#     each test of the folder.
#     Files named *_soak.cpp build a second executable, test_<module>_soak,
#     whose tests carry the ctest label "soak" (bounded by SOAK_TIMEOUT, 1800 s
#     by default): long repetitions that scripts/test leaves out unless asked
#     (ctest -L soak runs them). They may include the folder's headers.

function(quorvane_module)
  cmake_parse_arguments(M "NO_UNITY" "" "DEPS;LIBS" ${ARGN})
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_filename_component(area_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(area ${area_dir} NAME)
  if(area_dir STREQUAL "${PROJECT_SOURCE_DIR}/src")
    set(area ${name})
  endif()
  # A module's own subfolders (an area of a large module, with its own
  # headers and sources) build into the same library.
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(srcs)
    add_library(q_${name} STATIC ${srcs})
    set(scope PUBLIC)
    if(QUORVANE_UNITY AND NOT M_NO_UNITY)
      set_target_properties(q_${name} PROPERTIES UNITY_BUILD ON
                                                 UNITY_BUILD_BATCH_SIZE ${QUORVANE_UNITY})
      # A batch includes its sources, so GCC takes a coroutine frame or a
      # class that uses one source's private names for a header's and warns.
      target_compile_options(q_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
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

# Code that only drives the product (test executables, tests/support, the fuzz
# corpus runner) leaves UndefinedBehaviorSanitizer out of a sanitizer build.
# What the suite is for is the undefined behaviour of the product's code under
# src/, which keeps both sanitizers: a signed overflow or a bad shift there
# still stops whichever test runs it. The test code's own arithmetic is not
# worth what checking it costs, a third of every test object's compile (the
# host's core tests' second batch took 31 s on a quiet core with both, 22 with
# AddressSanitizer alone). AddressSanitizer stays: the tests hold the
# product's buffers, views and callbacks. Inline product code (templates,
# functions defined in headers) may run as a test object's unchecked copy;
# the rest of src/ is checked. The link keeps both runtimes (add_link_options).
function(quorvane_test_code target)
  if(QUORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# One test executable of a folder: its sources, the folder's module and the
# modules and libraries the folder names.
function(quorvane_test_executable target module)
  cmake_parse_arguments(E "NEEDS_EXE;KEEPER_EXE;NO_UNITY" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${target} ${E_SOURCES})
  quorvane_test_code(${target})
  target_link_libraries(${target} PRIVATE q_${module} quorvane_test_support quorvane_test_main
                                          GTest::gmock ${E_LIBS})
  foreach(dep ${E_DEPS})
    target_link_libraries(${target} PRIVATE q_${dep})
  endforeach()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(QUORVANE_TEST_UNITY AND NOT E_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${QUORVANE_TEST_UNITY})
  endif()
  if(E_NEEDS_EXE)
    set(exe quorvane)
    if(E_KEEPER_EXE AND QUORVANE_KEEPER_ONLY_EXE)
      set(exe quorvane_keeper_only)
    endif()
    add_dependencies(${target} ${exe})
    target_compile_definitions(${target} PRIVATE QUORVANE_EXE="$<TARGET_FILE:${exe}>")
  endif()
endfunction()

function(quorvane_test)
  cmake_parse_arguments(T "NEEDS_EXE;KEEPER_EXE;NO_UNITY" "TIMEOUT;SOAK_TIMEOUT" "DEPS;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SOAK_TIMEOUT)
    set(T_SOAK_TIMEOUT 1800)
  endif()
  set(options)
  if(T_NEEDS_EXE)
    set(options NEEDS_EXE)
  endif()
  if(T_KEEPER_EXE)
    list(APPEND options KEEPER_EXE)
  endif()
  if(T_NO_UNITY)
    list(APPEND options NO_UNITY)
  endif()
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB soak_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_soak.cpp)
  if(soak_srcs)
    list(REMOVE_ITEM srcs ${soak_srcs})
  endif()
  if(srcs)
    quorvane_test_executable(test_${name} ${name} SOURCES ${srcs} DEPS ${T_DEPS} LIBS ${T_LIBS}
                             ${options})
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${name})
  endif()
  if(soak_srcs)
    quorvane_test_executable(test_${name}_soak ${name} SOURCES ${soak_srcs} DEPS ${T_DEPS}
                             LIBS ${T_LIBS} ${options})
    gtest_discover_tests(test_${name}_soak DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${T_SOAK_TIMEOUT} LABELS soak)
  endif()
endfunction()
