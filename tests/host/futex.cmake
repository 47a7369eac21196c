# Futexes: the wake-op encoding and arithmetic; the 16-bit id conversions.
kovra_host_test(futex_ops
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/futex_ops_test.cpp
  KERNEL kernel/user_namespace.cpp
  SHIM alloc.cpp cred_env.cpp)
