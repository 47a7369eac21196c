# Data-structure library: lists, priority and lock-less lists, list_sort,
# bitmaps and masks, red-black and interval trees, timer queues, the radix
# tree and the id allocators.

kovra_host_test(libds_list
  TESTS libds_list_test.cpp
  KERNEL lib/list_debug.cpp lib/plist.cpp lib/llist.cpp lib/list_sort.cpp
  SHIM bug.cpp libds_support.cpp)

kovra_host_test(libds_rbtree
  TESTS libds_rbtree_test.cpp
  KERNEL lib/rbtree.cpp lib/interval_tree.cpp lib/timerqueue.cpp
  SHIM bug.cpp libds_support.cpp)

# Bitmaps and masks; the text forms print through the formatted output
# engine, linked here with the stand-ins its own tests use.
kovra_host_test(libds_bitmap
  TESTS libds_bitmap_test.cpp
  KERNEL lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp
         lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp
  SHIM libds_bitmap_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp)

# The radix tree and the id allocators, with node caches on an allocator
# that can be made to fail and grace periods that end when a test says so.
kovra_host_test(libds_radix
  TESTS libds_radix_test.cpp
  KERNEL lib/radix-tree.cpp lib/find_bit.cpp lib/hweight.cpp lib/list_debug.cpp
  SHIM bug.cpp libds_support.cpp libds_alloc_fail.cpp libds_rcu.cpp slab_caches.cpp)

kovra_host_test(libds_idr
  TESTS libds_idr_test.cpp
  KERNEL lib/idr.cpp lib/find_bit.cpp lib/hweight.cpp
  SHIM bug.cpp libds_support.cpp libds_alloc_fail.cpp libds_rcu.cpp slab_caches.cpp)

kovra_host_test(libds_range
  TESTS libds_range_test.cpp
  KERNEL kernel/range.cpp lib/sort.cpp
  SHIM bug.cpp libds_support.cpp)
