# Transparent huge pages: the parsers and texts of the policy files.
kovra_host_test(thp_sysfs
  TESTS thp_sysfs_test.cpp
  KERNEL mm/huge_memory_sysfs.cpp lib/kstrtox.cpp lib/string.cpp lib/ctype.cpp
  SHIM strfmt_mem.cpp libparse_uaccess.cpp bug.cpp)
