# PAT and memory types: the cache-mode tables and their rebuild from PAT
# values, the tracking of reservations (interval tree, RAM page flags,
# I/O and user mappings) over a fake memory map, and the boot-time mapping
# window.  Messages go through the kernel's own formatter.
set(PAT_PRINTK_SHIM printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
    strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp)

kovra_host_test(pat_tables
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pat_tables_test.cpp
  KERNEL arch/x86/mm/pat_cachemode.cpp ${E820_PRINTK_KERNEL}
  SHIM ${PAT_PRINTK_SHIM})

kovra_host_test(pat_memtype
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pat_memtype_test.cpp
  KERNEL arch/x86/mm/pat_memtype.cpp arch/x86/mm/pat_rbtree.cpp arch/x86/mm/pat_cachemode.cpp
         lib/rbtree.cpp ${E820_PRINTK_KERNEL}
  SHIM ${PAT_PRINTK_SHIM} pat_env.cpp seq_printf_buf.cpp)

kovra_host_test(pat_early_ioremap
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pat_early_ioremap_test.cpp
  KERNEL mm/early_ioremap.cpp ${E820_PRINTK_KERNEL}
  SHIM ${PAT_PRINTK_SHIM} pat_fixmap.cpp)
