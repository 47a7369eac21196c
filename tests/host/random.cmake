# Entropy pool arithmetic: the asymptotic credit of the pool estimate.
kovra_host_test(random_credit
  TESTS random_credit_test.cpp
  KERNEL drivers/char/random_credit.cpp)

# The pool mixing function, the interrupt mix, debits, timing credits and
# the extraction fold.
kovra_host_test(random_mix
  TESTS random_mix_test.cpp
  KERNEL drivers/char/random_mix.cpp)
