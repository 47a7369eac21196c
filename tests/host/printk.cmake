# The kernel log and the consoles; the early console and its option parser.

set(PRINTK_KERNEL kernel/printk/printk.cpp kernel/printk/log_buf.cpp
    lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
    lib/ctype.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/cmdline.cpp lib/bitmap.cpp lib/hweight.cpp
    lib/find_bit.cpp lib/ratelimit.cpp placeholder/09_process.cpp)
# printk_env.cpp provides the current task that the pointer formats ask for.
set(PRINTK_SHIM alloc.cpp bug.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_vfs.cpp
    libparse_uaccess.cpp printk_env.cpp locks_uncontended.cpp)

kovra_host_test(printk_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/printk_test.cpp
  KERNEL ${PRINTK_KERNEL}
  SHIM ${PRINTK_SHIM})

kovra_host_test(printk_early_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/printk_early_test.cpp
  KERNEL ${PRINTK_KERNEL} arch/x86/kernel/early_printk.cpp
  SHIM ${PRINTK_SHIM} printk_pci.cpp)
