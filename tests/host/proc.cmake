# Registered /proc entries over stand-ins for the /proc root, inodes and
# rundown.
kovra_host_test(proc_entries
  TESTS proc_entries_test.cpp
  KERNEL fs/proc/generic.cpp lib/rbtree.cpp lib/idr.cpp lib/find_bit.cpp lib/hweight.cpp
         lib/string.cpp lib/ctype.cpp
  SHIM proc_env.cpp strfmt_mem.cpp bug.cpp libds_support.cpp libds_alloc_fail.cpp libds_rcu.cpp
       slab_caches.cpp)
