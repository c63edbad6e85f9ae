# mdp_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest program, its cases
# registered one by one with CTest.
function(mdp_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # mdp::system: tests/support reaches the system through it.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} mdp::system GTest::gtest GTest::gtest_main
    Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
