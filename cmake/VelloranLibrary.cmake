# velloran_library(<name> DEPS <targets...>)
#
# Builds libs/<name> (or the calling folder) as the static library velloran_<name> from every
# .cpp below it, except *_test.cpp (into the one test binary velloran_<name>_tests) and
# *_fuzz.cpp (each its own libFuzzer program when VELLORAN_FUZZ is on). A subfolder with a
# CMakeLists.txt of its own is a library of its own and is left to it.
function(velloran_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  set(sources "")
  set(tests "")
  set(fuzzers "")
  foreach(f IN LISTS all_sources)
    set(in_own_library FALSE)
    foreach(l IN LISTS own_lists)
      get_filename_component(sub ${l} DIRECTORY)
      string(FIND "${f}" "${sub}/" at)
      if(at EQUAL 0)
        set(in_own_library TRUE)
      endif()
    endforeach()
    if(in_own_library)
      continue()
    endif()
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    elseif(f MATCHES "/bin/" OR f MATCHES "/main\\.cpp$")
      # program entries (main.cpp, bin/) are built by the calling CMakeLists
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  set(lib velloran_${name})
  add_library(${lib} STATIC ${sources} ${dir}/CMakeLists.txt)
  set_target_properties(${lib} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/libs ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${lib} PUBLIC
    VELLORAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELLORAN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELLORAN_VERSION="${PROJECT_VERSION}")

  if(tests)
    set(test_bin ${lib}_tests)
    add_executable(${test_bin} ${tests})
    target_link_libraries(${test_bin} PRIVATE ${lib} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${test_bin}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit)
    set_property(GLOBAL APPEND PROPERTY VELLORAN_TEST_TARGETS ${test_bin})
  endif()

  if(VELLORAN_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${lib})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      # scripts/fuzz runs every target from the top of the build folder.
      set_target_properties(${fname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
      set_property(GLOBAL APPEND PROPERTY VELLORAN_FUZZ_TARGETS ${fname})
    endforeach()
  endif()
endfunction()
