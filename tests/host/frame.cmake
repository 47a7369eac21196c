kovra_host_test(frame_cmdline_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/frame_cmdline_test.cpp
  KERNEL arch/x86/lib/cmdline.cpp)


kovra_host_test(frame_bootargs_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/frame_bootargs_test.cpp
  KERNEL init/bootargs.cpp kernel/params.cpp lib/kstrtox.cpp lib/cmdline.cpp lib/string.cpp lib/ctype.cpp lib/vsprintf.cpp
  SHIM alloc.cpp bug.cpp frame_printk.cpp params_host.cpp)
