# Integer arithmetic helpers: GCD and LCM, square roots, reciprocal
# division, rational approximation and division by subtraction.
kovra_host_test(libarith
  TESTS libarith_test.cpp
  KERNEL lib/gcd.cpp lib/int_sqrt.cpp lib/div64.cpp lib/rational.cpp lib/reciprocal_div.cpp)
