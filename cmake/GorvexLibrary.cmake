# gorvex_library(<target> DEPS <targets...>)
# One static library per folder: every .cpp below the calling folder is a
# source (new files need no CMake edit), headers are included from the repo
# root as "<folder>/<file>.h".
function(gorvex_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  if(_sources)
    add_library(${target} STATIC ${_sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
    # GCC 12 reports maybe-uninitialized falsely through std::variant and std::optional moves.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-maybe-uninitialized)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# gorvex_cpp_tests(<lib-folder> <library target>)
# One GoogleTest executable per library, from tests/cpp/<lib-folder>/**/*_test.cpp.
function(gorvex_cpp_tests folder lib)
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  set(_exe ${folder}_tests)
  # The oracles run under the interpreter the build was configured with: a
  # version manager's ctest launcher puts its own python3 first on PATH, one
  # without the oracles' modules.
  if(Python3_EXECUTABLE)
    set(_python "${Python3_EXECUTABLE}")
  else()
    set(_python "python3")
  endif()
  set(GORVEX_TEST_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  set(GORVEX_TEST_TMP_ROOT "${CMAKE_CURRENT_BINARY_DIR}/tmp")
  set(GORVEX_TEST_PYTHON "${_python}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/test_paths.cpp.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${_exe}_paths.cpp @ONLY)
  add_executable(${_exe} ${_tests} ${CMAKE_CURRENT_BINARY_DIR}/${_exe}_paths.cpp)
  target_link_libraries(${_exe} PRIVATE ${lib} GTest::gtest GTest::gtest_main)
  target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${_exe} PRIVATE
      # ctest runs tests as parallel processes: a fixed name under a shared folder
      # is read half-written by another test. The name below is the error message.
      GORVEX_TEST_TMP=use_gorvex_test_process_temp_dir_or_TempDir_from_support_temp_dir_h)
  gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()
