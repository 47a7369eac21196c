# Packet buffers over the image's kmalloc size classes and a stand-in page
# allocator: allocation, release, clones, copies, fragments, checksums;
# the address parsers, keyed sequence numbers and the PTP program.
set(SKB_KERNEL net/core/skbuff.cpp net/core/skbuff_clone.cpp net/core/skbuff_frags.cpp
    net/core/skbuff_csum.cpp net/core/utils.cpp net/core/secure_seq.cpp
    net/core/ptp_classifier.cpp mm/page_frag.cpp arch/x86/lib/csum-partial_64.cpp
    lib/md5.cpp lib/rbtree.cpp lib/string.cpp lib/ctype.cpp)
set(SKB_SHIM skb_env.cpp pools_pages.cpp bug.cpp printk_plain.cpp strfmt_mem.cpp
    runtime_irqflags.cpp)
kovra_host_test(skb
  TESTS skb_test.cpp skb_frags_test.cpp skb_utils_test.cpp
  KERNEL ${SKB_KERNEL}
  SHIM ${SKB_SHIM})

# A short libFuzzer run of the partial-checksum set-up over arbitrary IPv4
# and IPv6 headers, linear or spread over fragments.
kovra_host_fuzz(skb_fuzz_csum_setup TEST fuzz_skb_csum_setup
  FUZZER skb_fuzz_csum_setup.cpp
  KERNEL ${SKB_KERNEL}
  SHIM ${SKB_SHIM}
  ARGS -max_total_time=4 -seed=1 -max_len=512)

# The flow dissector and the flow hash over hand-built frames.
set(FLOW_KERNEL ${SKB_KERNEL} net/core/flow_dissector.cpp lib/jhash.cpp)
kovra_host_test(flow_dissector
  TESTS flow_dissector_test.cpp
  KERNEL ${FLOW_KERNEL}
  SHIM ${SKB_SHIM})

# A short libFuzzer run of the dissector and the Ethernet header-length
# estimate over arbitrary frames, bare and spread over page fragments.
kovra_host_fuzz(flow_dissector_fuzz TEST fuzz_flow_dissector
  FUZZER flow_dissector_fuzz.cpp
  KERNEL ${FLOW_KERNEL} net/ethernet/eth.cpp
  SHIM ${SKB_SHIM}
  ARGS -max_total_time=4 -seed=1 -max_len=256)

# Segmentation, GRO merging and VLAN tag moves.
kovra_host_test(skb_gso
  TESTS skb_gso_test.cpp
  KERNEL ${SKB_KERNEL} net/core/skbuff_gso.cpp net/core/skbuff_vlan.cpp
  SHIM ${SKB_SHIM})

# Link-layer header operations over the same buffers.
kovra_host_test(eth
  TESTS eth_test.cpp
  KERNEL ${FLOW_KERNEL} net/ethernet/eth.cpp net/802/fddi.cpp net/802/hippi.cpp
         net/802/fc.cpp
  SHIM ${SKB_SHIM})
