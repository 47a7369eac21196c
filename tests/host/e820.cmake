# The firmware memory map: normaliser, range editing, options, limits, PCI
# window and the default memory set-up.  The formatted output engine comes
# with the stand-ins its pointer extensions need.
set(E820_PRINTK_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
    lib/string.cpp lib/ctype.cpp)
set(E820_PRINTK_SHIM strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
    alloc.cpp bug.cpp printk_capture.cpp)

kovra_host_test(e820_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/e820_test.cpp
  KERNEL arch/x86/kernel/e820.cpp lib/sort.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} libparse_uaccess.cpp)

# Handing the map over, run against memblock and the resource, firmware-map
# and hibernation stand-ins.
kovra_host_test(e820_glue_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/e820_glue_test.cpp
  KERNEL arch/x86/kernel/e820.cpp arch/x86/kernel/e820_glue.cpp
         mm/memblock.cpp kernel/resource.cpp arch/x86/kernel/resource.cpp placeholder/11_runtime.cpp placeholder/17_firmware.cpp
         placeholder/10_kthread.cpp placeholder/19_acpi.cpp
         lib/sort.cpp lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/list_debug.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} libparse_uaccess.cpp memblock_env.cpp resource_env.cpp)
