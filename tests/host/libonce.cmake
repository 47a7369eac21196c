# Run-once sites, with work items and key switching stood in by the test.
kovra_host_test(libonce
  TESTS libonce_test.cpp
  KERNEL lib/once.cpp
  SHIM libds_alloc_fail.cpp bug.cpp runtime_irqflags.cpp)

# The single-thread test, over a process list of the test's making.
kovra_host_test(libonce_ist
  TESTS libonce_ist_test.cpp
  KERNEL lib/is_single_threaded.cpp
  SHIM ist_env.cpp)
