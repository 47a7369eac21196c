# The page cache's report of a mapping's writeback errors.
kovra_host_test(pagecache_errors
  TESTS pagecache_errors_test.cpp
  KERNEL mm/filemap_errors.cpp)
