# Kernel page tables: splitting direct-mapping requests by page size, the
# record of mapped frames, entry predicates and swap entries, the user
# protections with and without no-execute, region randomisation and NUMA
# discovery.  Messages go through the kernel's own formatter.
set(PGTABLE_PRINTK_SHIM printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
    strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp)

kovra_host_test(pgtable_ranges
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pgtable_ranges_test.cpp
  KERNEL arch/x86/mm/map_ranges.cpp kernel/range.cpp lib/sort.cpp ${E820_PRINTK_KERNEL}
  SHIM ${PGTABLE_PRINTK_SHIM})

kovra_host_test(pgtable_entry
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pgtable_entry_test.cpp
  KERNEL arch/x86/mm/setup_nx.cpp ${E820_PRINTK_KERNEL}
  SHIM ${PGTABLE_PRINTK_SHIM})

kovra_host_test(pgtable_kaslr
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pgtable_kaslr_test.cpp
  KERNEL arch/x86/mm/kaslr.cpp lib/random32.cpp lib/uuid.cpp lib/hexdump.cpp lib/find_bit.cpp
         ${E820_PRINTK_KERNEL}
  SHIM libparse_random.cpp ${PGTABLE_PRINTK_SHIM})

# NUMA discovery, emulation and distances, over the real boot allocator.
kovra_host_test(pgtable_numa
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pgtable_numa_test.cpp
  KERNEL arch/x86/mm/numa.cpp arch/x86/mm/numa_emulation.cpp arch/x86/mm/srat.cpp
         arch/x86/mm/amdtopology.cpp mm/page_alloc_init.cpp mm/memblock.cpp lib/nodemask.cpp lib/find_bit.cpp
         lib/bitmap.cpp lib/hweight.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${PGTABLE_PRINTK_SHIM} pgtable_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp
       random_int_env.cpp)

# Sparse memory sections, device-memory blocks and the zones of a node.
kovra_host_test(pgtable_sparse
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pgtable_sparse_test.cpp
  KERNEL mm/sparse.cpp mm/sparse-vmemmap.cpp mm/page_alloc_init.cpp mm/memblock.cpp lib/nodemask.cpp
         lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${PGTABLE_PRINTK_SHIM} pgtable_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp
       random_int_env.cpp)
