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
  # Whatever the test starts ends with it (tests/support/src/test_guard.cpp).
  target_link_libraries(${name} PRIVATE tandrix_test_guard)
  # Helpers every test may use (the random input of the parsers' tests).
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/include")
  # Test sources are mostly assertion macros: unoptimised they build in half
  # the time, and the code under test keeps its own flags.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # The test's own sources carry no undefined-behaviour checks (a third of
  # their build time); the code under test keeps them, and the address
  # sanitizer stays on everywhere.
  if(TANDRIX_SANITIZE MATCHES "undefined")
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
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
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
  if(T_UI)
    if(TARGET tandrix_ui_test_support)
      target_link_libraries(${name} PRIVATE tandrix_ui_test_support)
    endif()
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
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/support/include")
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

# Version notes. Every program, plug-in and shared library of the stage tree,
# and every plug-in wherever it goes, carries the ELF note
# ".note.tandrix.version" in place of a version resource: the fixed block,
# one translation code and the texts "ProductVersion", "FileVersion" and
# "FileDescription" (cmake/version_note.cpp.in). Target properties:
#   TANDRIX_VERSION_NOTE         ON adds it to any other target, OFF leaves it out
#   TANDRIX_VERSION_DESCRIPTION  "FileDescription" (default: the output name)
#   TANDRIX_VERSION_SUBTYPE      FileSubtype (default 0)
#   TANDRIX_VERSION              "a.b.c.d" (default: the project's version)
# The notes are added once every folder is read, so that properties set after
# a target's creation count.
function(_tandrix_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tandrix_targets_below("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_tandrix_add_version_note target file_type)
  get_target_property(version ${target} TANDRIX_VERSION)
  if(NOT version)
    set(version "${PROJECT_VERSION}")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    list(LENGTH parts count)
  endwhile()
  list(GET parts 0 1 2 3 parts)
  list(JOIN parts "." NOTE_VERSION)
  list(GET parts 0 a)
  list(GET parts 1 b)
  list(GET parts 2 c)
  list(GET parts 3 d)
  math(EXPR NOTE_VERSION_MS "(${a} << 16) | ${b}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR NOTE_VERSION_LS "(${c} << 16) | ${d}" OUTPUT_FORMAT HEXADECIMAL)

  get_target_property(NOTE_DESCRIPTION ${target} TANDRIX_VERSION_DESCRIPTION)
  if(NOT NOTE_DESCRIPTION)
    get_target_property(NOTE_DESCRIPTION ${target} OUTPUT_NAME)
  endif()
  if(NOT NOTE_DESCRIPTION)
    set(NOTE_DESCRIPTION "${target}")
  endif()
  string(REPLACE "\\" "\\\\" NOTE_DESCRIPTION "${NOTE_DESCRIPTION}")
  string(REPLACE "\"" "\\\"" NOTE_DESCRIPTION "${NOTE_DESCRIPTION}")
  get_target_property(NOTE_SUBTYPE ${target} TANDRIX_VERSION_SUBTYPE)
  if(NOT NOTE_SUBTYPE)
    set(NOTE_SUBTYPE 0)
  endif()
  set(NOTE_FILE_TYPE ${file_type})
  set(NOTE_TARGET ${target})
  set(source "${CMAKE_BINARY_DIR}/version_notes/${target}.cpp")
  configure_file("${TANDRIX_CMAKE_DIR}/version_note.cpp.in" "${source}" @ONLY)
  target_sources(${target} PRIVATE "${source}")
endfunction()

function(_tandrix_add_version_notes)
  _tandrix_targets_below("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(wanted ${target} TANDRIX_VERSION_NOTE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
      set(file_type 1) # application
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
      set(file_type 2) # library
    else()
      continue()
    endif()
    if(wanted STREQUAL "wanted-NOTFOUND")
      cmake_path(IS_PREFIX TANDRIX_STAGE_DIR "${dir}" NORMALIZE wanted)
      if(type STREQUAL "MODULE_LIBRARY")
        set(wanted ON)
      endif()
    endif()
    if(wanted)
      _tandrix_add_version_note(${target} ${file_type})
    endif()
  endforeach()
endfunction()

set(TANDRIX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _tandrix_add_version_notes)

# The suite: every program, plug-in and shared library of the staged tree and
# the data files the programs read from it (targets added to the global
# property TANDRIX_STAGE_DATA), nothing of the tests and benchmarks.
# scripts/setup builds it; `demo` is the same target under the demo's name.
function(_tandrix_add_suite)
  _tandrix_targets_below("${CMAKE_SOURCE_DIR}" targets)
  set(suite)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(RELATIVE_PATH dir BASE_DIRECTORY "${CMAKE_SOURCE_DIR}")
    if(dir MATCHES "(^|/)(tests|bench)(/|$)")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
    else()
      get_target_property(out ${target} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    cmake_path(IS_PREFIX TANDRIX_STAGE_DIR "${out}" NORMALIZE staged)
    if(staged)
      list(APPEND suite ${target})
      # The tree's libraries in Bin/, found relative to the file itself: a
      # copied install tree loads its own, never the build's.
      file(RELATIVE_PATH bin "${out}" "${TANDRIX_STAGE_DIR}/Bin")
      if(bin STREQUAL "")
        set(rpath "$ORIGIN")
      else()
        set(rpath "$ORIGIN/${bin}")
      endif()
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${rpath}")
    endif()
  endforeach()
  get_property(data GLOBAL PROPERTY TANDRIX_STAGE_DATA)
  add_custom_target(suite)
  add_dependencies(suite ${suite} ${data})
  add_custom_target(demo)
  add_dependencies(demo suite)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _tandrix_add_suite)
