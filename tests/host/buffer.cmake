# The soft limit on buffer heads, computed from the pages usable for them.
kovra_host_test(buffer_test
  TESTS buffer_test.cpp)
# The move-to-front array of the per-CPU buffer lookup cache.
kovra_host_test(buffer_lru
  TESTS buffer_lru_test.cpp
  KERNEL fs/buffer_lru.cpp)
