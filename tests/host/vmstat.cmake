# Memory statistics counters with their thresholds, folding and periodic
# work; zone watermarks, lowmem reserves, per-CPU list sizes and their
# sysctls.  Messages go through the kernel's own formatter.
kovra_host_test(vmstat_counters
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/vmstat_test.cpp
  KERNEL mm/vmstat.cpp mm/watermark.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
         ${E820_PRINTK_KERNEL}
  SHIM vmstat_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp ${E820_PRINTK_SHIM})
