# The boot-time memory map: region sets, growth, search, iterators,
# allocators and the dump; the log goes through the kernel's own formatting.
kovra_host_test(memblock_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/memblock_test.cpp
  KERNEL mm/memblock.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} memblock_env.cpp)
