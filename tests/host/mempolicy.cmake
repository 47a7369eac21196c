# Memory policies: node arithmetic (interleave offsets, relative masks,
# rebinding, the node order of a node-to-node migration), the user node-mask
# reader and the policy text, on a stand-in policy constructor.
kovra_host_test(mempolicy_test
  TESTS mempolicy_test.cpp
  KERNEL mm/mempolicy_nodes.cpp mm/mempolicy_text.cpp lib/bitmap.cpp lib/find_bit.cpp
         lib/hweight.cpp lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp lib/cpumask.cpp lib/memweight.cpp
  SHIM mempolicy_env.cpp libds_bitmap_env.cpp strfmt_pointer_env.cpp strfmt_vfs.cpp alloc.cpp
       bug.cpp strfmt_mem.cpp strfmt_current.cpp runtime_irqflags.cpp)
