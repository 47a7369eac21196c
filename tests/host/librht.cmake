# The resizable hash table and the lookup3 hash, over an allocator that
# counts live blocks and fails on demand, with the resize work and RCU
# callbacks run when the test says so.
kovra_host_test(librht
  TESTS librht_test.cpp
  KERNEL lib/rhashtable.cpp lib/jhash.cpp lib/list_debug.cpp lib/bitmap.cpp lib/find_bit.cpp
         lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp lib/nodemask.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM rht_env.cpp rcu_queue_env.cpp libds_alloc_fail.cpp locks_uncontended.cpp libds_bitmap_env.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp bug.cpp strfmt_mem.cpp
       runtime_irqflags.cpp)
