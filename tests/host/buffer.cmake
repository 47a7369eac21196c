# The soft limit on buffer heads, computed from the pages usable for them.
kovra_host_test(buffer_test
  TESTS buffer_test.cpp)
