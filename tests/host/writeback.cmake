# Writeback: the dirty throttle's arithmetic and the page ranges of file
# access advice.
kovra_host_test(dirty_throttle
  TESTS dirty_throttle_test.cpp
  KERNEL mm/dirty_throttle.cpp)
