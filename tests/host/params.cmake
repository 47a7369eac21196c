# Kernel parameters: argument splitting, dispatch and the standard
# conversions.
kovra_host_test(params_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/params_test.cpp
  KERNEL kernel/params.cpp lib/kstrtox.cpp lib/string.cpp lib/ctype.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp libparse_uaccess.cpp e820_printk.cpp params_host.cpp)
