# Sysctl value handlers: integer, unsigned-long, string and bitmap text
# forms, bounds and the rule for writes at a non-zero position.  The bitmap
# library brings the formatted output engine with its stand-ins.
kovra_host_test(sysctl_handlers
  TESTS sysctl_handlers_test.cpp
  KERNEL kernel/sysctl_parse.cpp lib/kstrtox.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM sysctl_env.cpp sysctl_warn.cpp libparse_uaccess.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp)
