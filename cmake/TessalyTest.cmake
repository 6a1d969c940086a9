include(GoogleTest)
find_package(GTest REQUIRED)

# Every tests/<folder>/<Name>Test.cpp becomes its own executable, labelled by
# its folder, so one subsystem's tests can be built and run alone:
#   ctest -L store
function(tessaly_add_test_folder folder)
  if(NOT TARGET TessalyTestLeakRules)
    add_library(TessalyTestLeakRules OBJECT ${CMAKE_SOURCE_DIR}/tests/support/LeakSuppressions.cpp)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*Test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${folder}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE TessalyTestLeakRules TessalyCore TessalyTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
    # Test bodies are mostly assertion macros: unoptimised they compile in
    # half the time, and the code under test keeps the library's flags.
    if(TESSALY_SANITIZE)
      target_compile_options(${target} PRIVATE -O0)
    endif()
    target_compile_definitions(${target} PRIVATE
      TESSALY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      TESSALY_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      # Listing the tests of a sanitized binary can take seconds on a busy machine.
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS ${folder} TIMEOUT 300)
  endforeach()
endfunction()
