# Page dumps and the flag names that "%pGp", "%pGg" and "%pGv" print, and
# the fragmentation indices over a zone's free-block counts.
kovra_host_test(page_debug
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/page_debug_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/frag_index_test.cpp
  KERNEL mm/debug.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp
       printk_capture.cpp)
