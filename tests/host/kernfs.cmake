# kernfs: the lock-free tree helpers (name hashes, the sibling order,
# lookups by name and path, relative paths and link texts) over hand-built
# nodes.
kovra_host_test(kernfs_names
  TESTS kernfs_names_test.cpp
  KERNEL fs/kernfs/names.cpp lib/rbtree.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM})
