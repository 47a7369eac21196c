# The huge-page file system: the mount-option parser.
kovra_host_test(hugetlbfs_options
  TESTS hugetlbfs_options_test.cpp
  KERNEL fs/hugetlbfs/options.cpp lib/parser.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string.cpp lib/ctype.cpp lib/string_helpers.cpp
  SHIM hugetlbfs_options_env.cpp libparse_uaccess.cpp strfmt_vfs.cpp printk_capture.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp alloc.cpp bug.cpp)
