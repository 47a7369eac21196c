# A short libFuzzer run of the netlink request loop over arbitrary buffers
# of requests, with a handler parsing its attribute policy, over the real
# packet buffers.
kovra_host_fuzz(netlink_fuzz_rcv TEST fuzz_netlink_rcv
  FUZZER netlink_fuzz_rcv.cpp
  KERNEL net/netlink/netlink_dump.cpp lib/nlattr.cpp
         net/core/skbuff.cpp net/core/skbuff_clone.cpp net/core/skbuff_frags.cpp
         net/core/skbuff_csum.cpp net/core/utils.cpp net/core/secure_seq.cpp
         net/core/ptp_classifier.cpp mm/page_frag.cpp arch/x86/lib/csum-partial_64.cpp
         lib/md5.cpp lib/rbtree.cpp lib/string.cpp lib/ctype.cpp
  SHIM netlink_fuzz_env.cpp skb_env.cpp pools_pages.cpp bug.cpp printk_plain.cpp
       strfmt_mem.cpp runtime_irqflags.cpp
  ARGS -max_total_time=4 -seed=1 -max_len=512)
