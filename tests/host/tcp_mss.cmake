# The segment size of a TCP connection: the MSS of a path MTU and back,
# the bound of half the peer's window, the floor while the path MTU is
# probed, and the options of the next segment.
kovra_host_test(tcp_mss
  TESTS tcp_mss_test.cpp
  KERNEL net/ipv4/tcp_mss.cpp net/ipv4/tcp_out_options.cpp lib/string.cpp lib/ctype.cpp
  SHIM bug.cpp printk_plain.cpp strfmt_mem.cpp)
