# The atomic counters' operations and the saturating reference count.
kovra_host_test(libatomic
  TESTS libatomic_test.cpp
  KERNEL lib/refcount.cpp
  SHIM bug.cpp)
