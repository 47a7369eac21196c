# Transparent huge pages: the parsers and texts of the policy files.
kovra_host_test(thp_sysfs
  TESTS thp_sysfs_test.cpp
  KERNEL mm/huge_memory_sysfs.cpp lib/kstrtox.cpp lib/string.cpp lib/ctype.cpp
  SHIM strfmt_mem.cpp libparse_uaccess.cpp bug.cpp)

# khugepaged: which ranges are worth a huge page, the node chosen, and the
# parser of its tunables.
kovra_host_test(khugepaged_decide
  TESTS khugepaged_decide_test.cpp
  KERNEL mm/khugepaged_decide.cpp lib/kstrtox.cpp lib/string.cpp lib/ctype.cpp
  SHIM strfmt_mem.cpp libparse_uaccess.cpp bug.cpp)
