# The per-CPU allocator: first-chunk layout and its dump, the embedded
# first chunk over the real boot allocator, area maps, allocation and
# freeing with dynamic chunks in host memory, population, atomic requests
# and background balancing.
kovra_host_test(percpu_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/percpu_test.cpp
  KERNEL mm/percpu.cpp mm/memblock.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp
         lib/list_debug.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} memblock_env.cpp runtime_irqflags.cpp libparse_uaccess.cpp
       percpu_env.cpp)
