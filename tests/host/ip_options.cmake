# IPv4 options: the parser over received headers and user option bytes,
# the reply options, fragment trimming and the undo, against stand-ins
# for ICMP, the address lookups and the capability check.
# (The packet-buffer sources are named here: skb.cmake is read later.)
set(IP_OPTIONS_KERNEL net/core/skbuff.cpp net/core/skbuff_clone.cpp net/core/skbuff_frags.cpp
    net/core/skbuff_csum.cpp net/core/utils.cpp net/core/secure_seq.cpp
    net/core/ptp_classifier.cpp mm/page_frag.cpp arch/x86/lib/csum-partial_64.cpp
    lib/md5.cpp lib/rbtree.cpp lib/string.cpp lib/ctype.cpp net/ipv4/ip_options.cpp)
set(IP_OPTIONS_SHIM skb_env.cpp pools_pages.cpp bug.cpp printk_plain.cpp strfmt_mem.cpp
    runtime_irqflags.cpp ip_options_env.cpp)
kovra_host_test(ip_options
  TESTS ip_options_test.cpp
  KERNEL ${IP_OPTIONS_KERNEL}
  SHIM ${IP_OPTIONS_SHIM})

# A short libFuzzer run of the parser over arbitrary option bytes, as a
# received header and as a user's options.
kovra_host_fuzz(ip_options_fuzz TEST fuzz_ip_options
  FUZZER ip_options_fuzz.cpp
  KERNEL ${IP_OPTIONS_KERNEL}
  SHIM ${IP_OPTIONS_SHIM}
  ARGS -max_total_time=4 -seed=1 -max_len=64)

# A short libFuzzer run of IPv4 reassembly over arbitrary fragment
# streams of four datagrams, each checked whole against its byte map.
kovra_host_fuzz(ip_frag_fuzz TEST fuzz_ip_frag
  FUZZER ip_frag_fuzz.cpp
  KERNEL net/core/skbuff.cpp net/core/skbuff_clone.cpp net/core/skbuff_frags.cpp
         net/core/skbuff_csum.cpp net/core/utils.cpp net/core/secure_seq.cpp
         net/core/ptp_classifier.cpp mm/page_frag.cpp arch/x86/lib/csum-partial_64.cpp
         lib/md5.cpp lib/rbtree.cpp lib/string.cpp lib/ctype.cpp lib/jhash.cpp
         net/ipv4/inet_fragment.cpp net/ipv4/ip_fragment.cpp
  SHIM skb_env.cpp pools_pages.cpp bug.cpp printk_plain.cpp strfmt_mem.cpp runtime_irqflags.cpp
       ip_frag_env.cpp
  ARGS -max_total_time=4 -seed=1 -max_len=400 -timeout=20)
