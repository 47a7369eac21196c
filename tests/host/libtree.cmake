# Trees and arrays of the library: the B+ tree over stand-in node caches
# and pools that count every node.
kovra_host_test(libtree_btree
  TESTS libtree_btree_test.cpp
  KERNEL lib/btree.cpp
  SHIM sg_env.cpp pools_pages.cpp alloc.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)

# The associative array, over an allocator that fails on demand and RCU
# callbacks held until the test ends a grace period.
kovra_host_test(libtree_assoc
  TESTS libtree_assoc_test.cpp
  KERNEL lib/assoc_array.cpp
  SHIM libds_alloc_fail.cpp rcu_queue_env.cpp bug.cpp strfmt_mem.cpp)

# Flexible arrays, over an allocator that fails on demand.
kovra_host_test(libtree_flex
  TESTS libtree_flex_test.cpp
  KERNEL lib/flex_array.cpp lib/reciprocal_div.cpp
  SHIM libds_alloc_fail.cpp bug.cpp strfmt_mem.cpp)

# Iterable reference-counted lists, with a scheduler stand-in that plays
# the task a sleeping remover waits for.
kovra_host_test(libtree_klist
  TESTS libtree_klist_test.cpp
  KERNEL lib/klist.cpp lib/refcount.cpp lib/list_debug.cpp
  SHIM klist_env.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp)

# The special-memory pool allocator, with device-managed resources as the
# device model keeps them.
kovra_host_test(libtree_genalloc
  TESTS libtree_genalloc_test.cpp
  KERNEL lib/genalloc.cpp drivers/base/devres.cpp placeholder/16_device.cpp lib/list_debug.cpp
         lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp
         lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp
  SHIM libds_bitmap_env.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       alloc.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp devres_env.cpp)

# Tag allocators, on one possible CPU, with wait queues that queue and a
# scheduler stand-in that plays the freeing task.
kovra_host_test(libtree_tags
  TESTS libtree_tags_test.cpp
  KERNEL lib/sbitmap.cpp lib/percpu_ida.cpp lib/list_debug.cpp
         lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp
         lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp
  SHIM tags_env.cpp pools_pages.cpp libds_bitmap_env.cpp strfmt_pointer_env.cpp strfmt_vfs.cpp
       alloc.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp)
