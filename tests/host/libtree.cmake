# Trees and arrays of the library: the B+ tree over stand-in node caches
# and pools that count every node.
kovra_host_test(libtree_btree
  TESTS libtree_btree_test.cpp
  KERNEL lib/btree.cpp
  SHIM sg_env.cpp pools_pages.cpp alloc.cpp bug.cpp strfmt_mem.cpp)
