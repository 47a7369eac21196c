# The IPv4 forwarding trie and the arithmetic of route attributes, against
# stand-in route records (fib_env).
kovra_host_test(fib_trie
  TESTS fib_trie_test.cpp
  KERNEL net/ipv4/fib_trie.cpp net/ipv4/fib_props.cpp lib/nlattr.cpp lib/string.cpp lib/ctype.cpp
  SHIM fib_env.cpp nl_env.cpp skb_tail_env.cpp alloc.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)
