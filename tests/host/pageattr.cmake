# Kernel page attributes: the change engine over fake kernel tables, with
# stand-ins for the flushes, the memory-type reservations and the page
# allocator.
kovra_host_test(pageattr
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/pageattr_test.cpp
  KERNEL arch/x86/mm/pageattr.cpp ${E820_PRINTK_KERNEL}
  SHIM pageattr_env.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp)

# The page-table dump and the W+X check over fake tables.
kovra_host_test(ptdump
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/ptdump_test.cpp
  KERNEL arch/x86/mm/dump_pagetables.cpp ${E820_PRINTK_KERNEL}
  SHIM pageattr_env.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp)

# Kernel mappings of hot-plugged memory and the kernel address check.
kovra_host_test(hotplug64
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/hotplug64_test.cpp
  KERNEL arch/x86/mm/hotplug_64.cpp arch/x86/mm/pageattr.cpp ${E820_PRINTK_KERNEL}
  SHIM pageattr_env.cpp hotplug_env.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp)
