# The real-time CPU priority map and the deadline heap against plain
# sorted references.
kovra_host_test(sched_cpuprio
  TESTS sched_cpuprio_test.cpp
  KERNEL kernel/sched/cpupri.cpp kernel/sched/cpudeadline.cpp
         lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp
         lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp
  SHIM libds_bitmap_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp runtime_irqflags.cpp)
