# System-core operations: the suspend, resume and shutdown order and the
# unwinding of a failed suspend.
kovra_host_test(syscore
  TESTS syscore_test.cpp
  KERNEL drivers/base/syscore.cpp lib/list_debug.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM locks_uncontended.cpp printk_capture.cpp bug.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp alloc.cpp)
