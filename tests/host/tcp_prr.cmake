# Proportional rate reduction's send count: in proportion above the
# threshold, the slow-start bound below it, the first ACK's fast
# retransmit, and products beyond 32 bits.
kovra_host_test(tcp_prr
  TESTS tcp_prr_test.cpp
  KERNEL
  SHIM bug.cpp)
