# Cpusets: the scheduler partitions built from the load-balance flags,
# and the memory-pressure meter.  The masks come with the bitmap library
# and its text forms' stand-ins.
kovra_host_test(cpuset
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/cpuset_test.cpp
  KERNEL kernel/cgroup/cpuset_domains.cpp kernel/cgroup/cpuset_fmeter.cpp lib/list_debug.cpp
         lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM cpuset_env.cpp libds_bitmap_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_plain.cpp)
