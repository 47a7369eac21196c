# The XSAVE layout on recorded CPUID leaf 0xD tables (standard and
# compacted offsets, the size cross-check), the feature lookup by name
# and the usable MXCSR mask.
kovra_host_test(fpu_xstate_test
  TESTS fpu_xstate_test.cpp
  KERNEL arch/x86/kernel/fpu/xstate_layout.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM printk_capture.cpp bug.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp)
