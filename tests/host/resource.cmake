# Resource trees and the ISA DMA registry, over the resource stand-ins
# (no /proc, no sleeping) and a printk that tests read.
set(RESOURCE_FMT_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
    lib/string.cpp lib/ctype.cpp)
kovra_host_test(resource_tree
  TESTS resource_tree_test.cpp
  KERNEL kernel/resource.cpp kernel/dma.cpp lib/cmdline.cpp
         lib/kstrtox.cpp lib/sscanf.cpp lib/list_debug.cpp placeholder/11_runtime.cpp
         ${RESOURCE_FMT_KERNEL}
  SHIM resource_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       alloc.cpp bug.cpp printk_capture.cpp libparse_uaccess.cpp runtime_irqflags.cpp)
