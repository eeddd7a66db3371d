# pv_library(NAME DIR DEPS...): one static library from every .cpp in DIR except main.cpp.
function(pv_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER _src EXCLUDE REGEX ".*/main\\.cpp$")
  # A host side is a file of its own behind one header; the build takes the one for its host.
  if(WIN32)
    list(FILTER _src EXCLUDE REGEX ".*_posix\\.cpp$")
  else()
    list(FILTER _src EXCLUDE REGEX ".*_win32\\.cpp$")
  endif()
  if(NOT _src)
    set(_src ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN} PRIVATE pv_warnings)
endfunction()

# pv_tests(AREA LABEL DEPS...): every *_test.cpp in the current folder becomes one test
# program named AREA_<file>, so that each can be built and run alone.
function(pv_tests area label)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    # Tests that need a pseudo-terminal, fork or other POSIX-only means are listed by their
    # folder in PV_POSIX_ONLY_TESTS and left out of the Windows build.
    if(WIN32 AND _n IN_LIST PV_POSIX_ONLY_TESTS)
      continue()
    endif()
    set(_target ${area}_${_n})
    add_executable(${_target} ${_t})
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${_target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main pv_warnings)
    target_compile_definitions(${_target} PRIVATE
      PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(CMAKE_CROSSCOMPILING)
      # Under Wine every start costs seconds: one CTest entry per program, not per test.
      add_test(NAME ${_target} COMMAND ${_target})
      set_tests_properties(${_target} PROPERTIES LABELS "${label};wine")
    else()
      gtest_discover_tests(${_target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()
