# The table of commands 32-bit programs pass on unchanged: its order after
# the start-up sort and the lookup that starts at the estimated position.
kovra_host_test(compat_ioctl_test
  TESTS compat_ioctl_test.cpp
  KERNEL fs/compat_ioctl_table.cpp lib/sort.cpp)
