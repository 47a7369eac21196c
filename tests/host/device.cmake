# Device log messages: the driver/bus/class prefix and the SUBSYSTEM and
# DEVICE dictionary handed to the kernel log.
kovra_host_test(device_printk
  TESTS device_printk_test.cpp
  KERNEL drivers/base/dev_printk.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM device_env.cpp printk_capture.cpp bug.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp alloc.cpp)
