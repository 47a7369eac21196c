# Core-file names and helper command lines expanded from the pattern, and
# the instruction rules and chain limit of system-call filters.
kovra_host_test(coredump_name
  TESTS coredump_name_test.cpp
  KERNEL fs/coredump_name.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp lib/kstrtox.cpp
  SHIM alloc.cpp ksize_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp libparse_uaccess.cpp bug.cpp)
kovra_host_test(seccomp_check
  TESTS seccomp_check_test.cpp
  KERNEL kernel/seccomp_check.cpp)
