# The terminal layer's speed encoding.
kovra_host_test(tty_baudrate
  TESTS tty_baudrate_test.cpp
  KERNEL drivers/tty/tty_baudrate.cpp)
