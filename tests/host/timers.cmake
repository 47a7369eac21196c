# The timer wheel and high-resolution timers on a stand-in clock: bucket
# placement and granularity, catch-up after a long sleep, the next-event
# query, re-arming and deletion; hrtimer expiry by soft expiry,
# cancelling, forwarding and saturating additions.
kovra_host_test(timers
  TESTS timers_wheel_test.cpp timers_hrtimer_test.cpp
  KERNEL kernel/time/timer.cpp kernel/time/hrtimer.cpp
         lib/timerqueue.cpp lib/rbtree.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
         lib/cpumask.cpp lib/list_debug.cpp lib/cmdline.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
         lib/kstrtox.cpp lib/sscanf.cpp kernel/sysctl_parse.cpp
         placeholder/07_sched.cpp placeholder/11_runtime.cpp
  SHIM timers_env.cpp alloc.cpp bug.cpp printk_capture.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_vfs.cpp libparse_uaccess.cpp locks_uncontended.cpp
       sysctl_env.cpp sysctl_warn.cpp)
