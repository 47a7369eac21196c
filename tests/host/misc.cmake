# The misc core's minor allocation, over stand-in device creation.
kovra_host_test(misc
  TESTS misc_test.cpp
  KERNEL drivers/char/misc.cpp lib/find_bit.cpp lib/list_debug.cpp
  SHIM misc_env.cpp kmod_none.cpp bug.cpp locks_uncontended.cpp alloc.cpp runtime_irqflags.cpp)
