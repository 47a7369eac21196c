# debugfs: the mount-option parser.
kovra_host_test(debugfs_options
  TESTS debugfs_options_test.cpp
  KERNEL fs/debugfs/options.cpp lib/parser.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/ctype.cpp
         lib/string.cpp
  SHIM debugfs_options_env.cpp alloc.cpp libparse_uaccess.cpp strfmt_mem.cpp bug.cpp)
