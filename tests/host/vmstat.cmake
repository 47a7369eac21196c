# Memory statistics counters with their thresholds, folding and periodic
# work; zone watermarks, lowmem reserves, per-CPU list sizes and their
# sysctls.  Messages go through the kernel's own formatter.
kovra_host_test(vmstat_counters
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/vmstat_test.cpp
  KERNEL mm/vmstat.cpp mm/watermark.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
         ${E820_PRINTK_KERNEL}
  SHIM vmstat_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp ${E820_PRINTK_SHIM})

# Duplicators of kernel and user memory, kvfree, the online-node walk, the
# last-CPU/PID exchange, the committed-memory batch and the checks of
# memory initialisation.
kovra_host_test(vmstat_mm_util
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/mm_util_test.cpp
  KERNEL mm/util.cpp mm/mmzone.cpp mm/mm_init.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
         lib/cmdline.cpp lib/sscanf.cpp lib/kstrtox.cpp ${E820_PRINTK_KERNEL}
  SHIM util_env.cpp vmstat_env.cpp runtime_irqflags.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp bug.cpp printk_capture.cpp)

# The page allocator's slow path over scripted free lists, reclaim,
# compaction and OOM answers.
kovra_host_test(vmstat_slowpath
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/slowpath_test.cpp
  KERNEL mm/page_alloc_slowpath.cpp lib/ratelimit.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
         ${E820_PRINTK_KERNEL}
  SHIM slowpath_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp ${E820_PRINTK_SHIM})
