# Kernel parameters: argument splitting, dispatch and the standard
# conversions.  (E820_PRINTK_* come from e820.cmake.)
kovra_host_test(params_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/params_test.cpp
  KERNEL kernel/params.cpp lib/kstrtox.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} libparse_uaccess.cpp params_host.cpp)
