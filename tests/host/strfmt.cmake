# String primitives, character classes and the formatted output engine.

kovra_host_test(strfmt_string
  TESTS string_test.cpp
  KERNEL lib/string.cpp lib/ctype.cpp lib/strnlen_user.cpp lib/strncpy_from_user.cpp
  SHIM strfmt_mem.cpp strfmt_uaccess.cpp bug.cpp)

kovra_host_test(strfmt_vsprintf
  TESTS vsprintf_test.cpp
  KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/kasprintf.cpp lib/string.cpp lib/ctype.cpp
  SHIM strfmt_mem.cpp alloc.cpp bug.cpp)
