kovra_host_test(frame_cmdline_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/frame_cmdline_test.cpp
  KERNEL arch/x86/lib/cmdline.cpp)


kovra_host_test(frame_bootargs_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/frame_bootargs_test.cpp
  KERNEL init/bootargs.cpp kernel/params.cpp lib/kstrtox.cpp lib/cmdline.cpp lib/sscanf.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp
       printk_capture.cpp params_host.cpp libparse_uaccess.cpp)
