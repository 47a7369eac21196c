# The serial core's arithmetic and texts: baud rates, divisors, drain
# times, console options and early-console addresses.
kovra_host_test(serial_line
  TESTS serial_line_test.cpp
  KERNEL drivers/tty/serial/serial_line.cpp drivers/tty/tty_baudrate.cpp lib/sscanf.cpp
         lib/kstrtox.cpp lib/string.cpp lib/ctype.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/hexdump.cpp lib/string_helpers.cpp
  SHIM printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp libparse_uaccess.cpp bug.cpp alloc.cpp)
