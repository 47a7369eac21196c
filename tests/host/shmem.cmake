# tmpfs: the mount-option parser.
kovra_host_test(shmem_options
  TESTS shmem_options_test.cpp
  KERNEL mm/shmem_options.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/string_helpers.cpp
         ${LIBPARSE_FMT_KERNEL}
  SHIM shmem_options_env.cpp libparse_uaccess.cpp strfmt_vfs.cpp ${LIBPARSE_FMT_SHIM})
