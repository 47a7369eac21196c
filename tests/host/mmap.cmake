# Address spaces: the gap-augmented area tree and the free-range searches
# against brute force, the mmap layout of new programs, and overcommit
# accounting in its three modes.
kovra_host_test(mmap_tree
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/mmap_tree_test.cpp
  KERNEL mm/mmap_tree.cpp lib/rbtree.cpp
  SHIM mmap_env.cpp)

kovra_host_test(mmap_layout
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/mmap_layout_test.cpp
  KERNEL arch/x86/mm/mmap.cpp
  SHIM mmap_env.cpp)

kovra_host_test(mmap_overcommit
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/mmap_overcommit_test.cpp
  KERNEL mm/overcommit.cpp
  SHIM mmap_env.cpp overcommit_env.cpp printk_plain.cpp bug.cpp)
