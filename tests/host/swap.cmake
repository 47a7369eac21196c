# The arithmetic of swap slots: count bytes with continuation digits and
# the swap-in read-ahead window.
kovra_host_test(swap_math
  TESTS swap_math_test.cpp)
