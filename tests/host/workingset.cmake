# Working-set detection: shadow entries, refault distances, the clock's
# resolution and the shadow-node limit; the size of swap accounting tables.
kovra_host_test(workingset_math
  TESTS workingset_math_test.cpp)
