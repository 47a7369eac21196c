# TCP's sequence-space comparisons and buffer stamp differences.
kovra_host_test(tcp_seq
  TESTS tcp_seq_test.cpp
  KERNEL
  SHIM bug.cpp)
