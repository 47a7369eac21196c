# Entropy pool arithmetic: the asymptotic credit of the pool estimate.
kovra_host_test(random_credit
  TESTS random_credit_test.cpp
  KERNEL drivers/char/random_credit.cpp)
