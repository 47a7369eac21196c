# Memory pools and DMA pools, over stand-ins for the element allocators,
# the sleep services, coherent DMA memory and the device's files.
set(POOLS_KERNEL lib/list_debug.cpp placeholder/07_sched.cpp ${E820_PRINTK_KERNEL})
set(POOLS_SHIM ${E820_PRINTK_SHIM} pools_env.cpp pools_pages.cpp runtime_irqflags.cpp locks_uncontended.cpp)

kovra_host_test(pools_mempool_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pools_mempool_test.cpp
  KERNEL mm/mempool.cpp ${POOLS_KERNEL}
  SHIM ${POOLS_SHIM})

kovra_host_test(pools_dmapool_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pools_dmapool_test.cpp
  KERNEL mm/dmapool.cpp ${POOLS_KERNEL}
  SHIM ${POOLS_SHIM})

# Page fragments and exact allocations over a small stand-in page allocator.
kovra_host_test(pools_pages_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pools_pages_test.cpp
  KERNEL mm/page_frag.cpp mm/alloc_exact.cpp ${POOLS_KERNEL}
  SHIM ${POOLS_SHIM})

# The free-memory dump and the memory totals, over two stand-in nodes and
# an image whose sections overlap.
kovra_host_test(pools_report_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pools_report_test.cpp
  KERNEL mm/show_mem.cpp mm/meminfo.cpp lib/find_bit.cpp lib/list_debug.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} pools_report_env.cpp pools_sections.S runtime_irqflags.cpp)

# Large system hashes: sizing, the three allocators and halving.
kovra_host_test(pools_hash_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pools_hash_test.cpp
  KERNEL mm/hash.cpp lib/sscanf.cpp lib/kstrtox.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} pools_hash_env.cpp libparse_uaccess.cpp)
