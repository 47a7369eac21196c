kovra_host_test(frame_cmdline_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/frame_cmdline_test.cpp
  KERNEL arch/x86/lib/cmdline.cpp)

