# The option parsers of received TCP headers over hand-built headers, the
# window-scale clamp with its log line, and the MD5 signature locator.
kovra_host_test(tcp_options
  TESTS tcp_options_test.cpp
  KERNEL net/ipv4/tcp_input_options.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM tcp_options_env.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)

# A short libFuzzer run of the option parsers over arbitrary option bytes.
kovra_host_fuzz(tcp_options_fuzz TEST fuzz_tcp_options
  FUZZER tcp_options_fuzz.cpp
  KERNEL net/ipv4/tcp_input_options.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM tcp_options_env.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp
  ARGS -max_total_time=4 -seed=1 -max_len=48)
