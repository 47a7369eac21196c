# Data-structure library: lists, priority and lock-less lists, list_sort,
# bitmaps and masks, red-black and interval trees, timer queues, the radix
# tree and the id allocators.

kovra_host_test(libds_list
  TESTS libds_list_test.cpp
  KERNEL lib/list_debug.cpp lib/plist.cpp lib/llist.cpp lib/list_sort.cpp
  SHIM libds_support.cpp)

kovra_host_test(libds_rbtree
  TESTS libds_rbtree_test.cpp
  KERNEL lib/rbtree.cpp lib/interval_tree.cpp lib/timerqueue.cpp
  SHIM libds_support.cpp)
