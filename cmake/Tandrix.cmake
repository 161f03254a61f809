# Helpers shared by every folder.

# tandrix_add_plugin(<name> DRIVER|DEVICE SOURCES ... [LIBS ...])
# A plug-in loaded with dlopen: hidden visibility, output <stage>/<KIND>/<name>.so
function(tandrix_add_plugin name kind)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${TANDRIX_STAGE_DIR}/${kind}"
    BUILD_RPATH "$ORIGIN/../Bin"
    INSTALL_RPATH "$ORIGIN/../Bin")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# tandrix_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [THREADS] [UI])
# A GoogleTest executable registered with CTest. THREADS marks it for the
# ThreadSanitizer run; UI runs it with the offscreen Qt platform.
function(tandrix_add_test name)
  if(NOT TANDRIX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADS;UI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TANDRIX_THREAD_TESTS_ONLY AND NOT T_THREADS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TANDRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TANDRIX_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TANDRIX_TEST_STAGE_DIR="${TANDRIX_STAGE_DIR}"
    TANDRIX_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  set(labels ${T_LABELS})
  if(T_THREADS)
    list(APPEND labels threads)
    set_property(GLOBAL APPEND PROPERTY TANDRIX_THREAD_TEST_TARGETS ${name})
  endif()
  set(env "TANDRIX_DEBUG=" "TANDRIX_UDP_LOOPBACK_ONLY=1" "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  if(T_UI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
    list(APPEND labels ui)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
endfunction()

# tandrix_add_bench(<name> SOURCES ... [LIBS ...])
function(tandrix_add_bench name)
  if(NOT TANDRIX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TANDRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TANDRIX_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TANDRIX_TEST_STAGE_DIR="${TANDRIX_STAGE_DIR}")
endfunction()

# All threading tests, so that the ThreadSanitizer run builds only those.
function(tandrix_finish_thread_tests)
  get_property(targets GLOBAL PROPERTY TANDRIX_THREAD_TEST_TARGETS)
  add_custom_target(thread_tests)
  if(targets)
    add_dependencies(thread_tests ${targets})
  endif()
endfunction()
