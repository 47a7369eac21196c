# Interrupt polling on one CPU with the softirq run by the test, and CPU
# affinity reverse maps.
kovra_host_test(libirqpoll
  TESTS libirqpoll_test.cpp
  KERNEL lib/irq_poll.cpp lib/list_debug.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp
         lib/memweight.cpp lib/cpumask.cpp lib/nodemask.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM irqpoll_env.cpp libds_bitmap_env.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp)
