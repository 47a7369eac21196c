# Memory groups: hierarchical page counters, the limit parser, pressure
# levels and the controller's small texts.
kovra_host_test(memcg
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/memcg_test.cpp
  KERNEL mm/page_counter.cpp mm/memcontrol_args.cpp lib/cmdline.cpp lib/string.cpp lib/ctype.cpp
         lib/kstrtox.cpp lib/sscanf.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp libparse_uaccess.cpp memcg_env.cpp)
