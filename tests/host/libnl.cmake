# Netlink attributes: policies, parsing, lookup and building into packet
# buffers (extended at the tail as the packet-buffer layer will).
kovra_host_test(libnl_nlattr
  TESTS libnl_nlattr_test.cpp
  KERNEL lib/nlattr.cpp lib/string.cpp lib/ctype.cpp
  SHIM nl_env.cpp skb_tail_env.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)

# A short libFuzzer run over attribute parsing.
kovra_host_fuzz(libnl_fuzz_nlattr TEST fuzz_nlattr
  FUZZER libnl_fuzz_nlattr.cpp
  KERNEL lib/nlattr.cpp lib/string.cpp lib/ctype.cpp
  SHIM nl_env.cpp skb_tail_env.cpp alloc.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp
  ARGS -max_total_time=4 -seed=1 -max_len=256)
