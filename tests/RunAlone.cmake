# Read by ctest once the end-to-end tests are discovered (e2e_tests_TESTS lists them). The tests
# that hold a thread's CPU time to a share of one core run alone, after the others: beside other
# tests a loop that spins gets less than a core and would pass for a quiet one. They are the
# hostile web client tests but the one that waits out the request time, which measures no CPU,
# and the descriptor tests that flood a port.
foreach(test IN LISTS e2e_tests_TESTS)
  if((test MATCHES "^HostileWebClientTest\\." AND NOT test MATCHES "Trickle") OR
     test MATCHES "^HostileDescriptorTest\\..*Flooded")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
