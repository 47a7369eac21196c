# The option block of outgoing TCP segments (bytes, the SACK budget beside
# timestamps and MD5, the SYN-ACK's choice) and the initial window scale.
kovra_host_test(tcp_out_options
  TESTS tcp_out_options_test.cpp
  KERNEL net/ipv4/tcp_out_options.cpp lib/string.cpp lib/ctype.cpp
  SHIM bug.cpp printk_plain.cpp strfmt_mem.cpp)
