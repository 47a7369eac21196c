# The boot-time memory map: region sets, growth, search, iterators,
# allocators and the dump; the log goes through the kernel's own formatting.
kovra_host_test(memblock_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/memblock_test.cpp
  KERNEL mm/memblock.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} memblock_env.cpp)

# Legacy BIOS areas: the option-ROM scan over a fake ROM area, the BIOS
# region reservation, the boot flag and the allocator-window filter.
kovra_host_test(memblock_roms_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/memblock_roms_test.cpp
  KERNEL arch/x86/kernel/probe_roms.cpp arch/x86/kernel/ebda.cpp arch/x86/kernel/bootflag.cpp
         arch/x86/kernel/resource.cpp mm/memblock.cpp kernel/resource.cpp placeholder/11_runtime.cpp
         lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/list_debug.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} memblock_env.cpp memblock_roms_env.cpp runtime_irqflags.cpp
       resource_env.cpp libparse_uaccess.cpp)
