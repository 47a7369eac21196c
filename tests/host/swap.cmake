# The arithmetic of swap slots: count bytes with continuation digits and
# the swap-in read-ahead window; the checks of a swap area's header.
kovra_host_test(swap_math
  TESTS swap_math_test.cpp)
kovra_host_test(swap_header
  TESTS swap_header_test.cpp)
