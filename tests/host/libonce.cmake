# Run-once sites, with work items and key switching stood in by the test.
kovra_host_test(libonce
  TESTS libonce_test.cpp
  KERNEL lib/once.cpp
  SHIM libds_alloc_fail.cpp bug.cpp runtime_irqflags.cpp)
