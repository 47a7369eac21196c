# CUBIC's arithmetic: the cube root against the exact one, and the window
# curve of an epoch (its K, the plateau at W_max, the Reno estimate and the
# growth bounds) under a tick counter the test sets.
kovra_host_test(tcp_cubic
  TESTS tcp_cubic_test.cpp
  KERNEL net/ipv4/tcp_cubic.cpp net/ipv4/tcp_reno.cpp
  SHIM tcp_cubic_env.cpp bug.cpp)
