# Inet peers: the AVL tree against a model under random insertions,
# releases and collection, the memory-scaled threshold and the token
# bucket.
kovra_host_test(inetpeer
  TESTS inetpeer_test.cpp
  KERNEL net/ipv4/inetpeer.cpp lib/list_debug.cpp
  SHIM inetpeer_env.cpp alloc.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)
