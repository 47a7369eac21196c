# The vmalloc allocator: the window's address space with its lazy purge,
# area descriptors, vmap blocks, congruent per-CPU areas, the vmalloc
# family over fake pages and page tables, and the byte copies.  Boot-time
# registration runs in a program of its own, before any set-up.
set(VMALLOC_KERNEL mm/vmalloc_area.cpp mm/vmalloc_block.cpp mm/vmalloc_pcpu.cpp mm/vmalloc.cpp
    mm/vmalloc_info.cpp lib/rbtree.cpp lib/radix-tree.cpp lib/llist.cpp
    lib/find_bit.cpp lib/hweight.cpp lib/list_debug.cpp
    lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp)
set(VMALLOC_SHIM vmalloc_env.cpp alloc.cpp bug.cpp
    strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp)

kovra_host_test(vmalloc
  TESTS vmalloc_space_test.cpp vmalloc_block_test.cpp vmalloc_alloc_test.cpp vmalloc_pcpu_test.cpp
  KERNEL ${VMALLOC_KERNEL}
  SHIM ${VMALLOC_SHIM})

kovra_host_test(vmalloc_boot
  TESTS vmalloc_boot_test.cpp
  KERNEL ${VMALLOC_KERNEL}
  SHIM ${VMALLOC_SHIM})
