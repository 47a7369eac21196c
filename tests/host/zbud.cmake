# Compressed-object pools: the two-buddy allocator's placement, freeing
# and eviction over host pages, and the driver registry behind it.
kovra_host_test(zbud_test
  TESTS zbud_test.cpp
  KERNEL mm/zbud.cpp mm/zpool.cpp lib/list_debug.cpp lib/string.cpp lib/ctype.cpp
  SHIM zbud_env.cpp kmod_none.cpp alloc.cpp bug.cpp printk_plain.cpp strfmt_mem.cpp)
