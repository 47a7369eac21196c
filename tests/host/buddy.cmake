# The page allocator on a fake node: buddy merging, migrate-type fallback
# and stealing, per-CPU refills, the high-atomic reserve, new-page and
# free checks, the allocation flags, zone lists over NUMA distance
# tables, the boot allocator's hand-over and the early memory test.
kovra_host_test(buddy
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/buddy_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/buddy_zonelist_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/buddy_bootmem_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/buddy_list_test.cpp
  KERNEL mm/page_alloc.cpp mm/page_alloc_zonelist.cpp mm/page_alloc_init.cpp mm/nobootmem.cpp
         mm/memtest.cpp mm/memblock.cpp lib/nodemask.cpp lib/find_bit.cpp lib/bitmap.cpp
         lib/hweight.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/list_debug.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       alloc.cpp bug.cpp pgtable_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp buddy_env.cpp)
