# The slab allocator's pure logic: the common layer (alignment, merging,
# destruction, the kmalloc size classes) and the geometry and stack
# arithmetic, over caches brought up as start-up does on host memory.
kovra_host_test(slab_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/slab_common_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/slab_layout_test.cpp
  KERNEL mm/slab_common.cpp mm/slab_layout.cpp lib/reciprocal_div.cpp lib/kasprintf.cpp lib/list_debug.cpp
         placeholder/21_reclaim.cpp placeholder/42_trace_events.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM slab_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       bug.cpp printk_capture.cpp)
