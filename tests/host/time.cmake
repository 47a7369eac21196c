# Time: conversions and calendar dates, time counters, the NTP model and
# leap seconds, the timekeeper's accumulation and setters, clocksource
# conversion, registration and the watchdog, all over a counter the test
# moves by hand.
set(TIME_KERNEL
  kernel/time/time.cpp kernel/time/timeconv.cpp kernel/time/timecounter.cpp
  kernel/time/ntp.cpp kernel/time/timekeeping.cpp kernel/time/clocksource.cpp
  kernel/time/jiffies.cpp
  lib/list_debug.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp
  lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
  lib/string.cpp lib/ctype.cpp lib/kstrtox.cpp lib/sscanf.cpp)
set(TIME_SHIM time_env.cpp alloc.cpp bug.cpp printk_capture.cpp strfmt_mem.cpp
  strfmt_pointer_env.cpp strfmt_vfs.cpp strfmt_current.cpp)

kovra_host_test(time_conv
  TESTS time_conv_test.cpp
  KERNEL ${TIME_KERNEL}
  SHIM ${TIME_SHIM})

kovra_host_test(time_ntp
  TESTS time_ntp_test.cpp
  KERNEL ${TIME_KERNEL}
  SHIM ${TIME_SHIM})

kovra_host_test(time_keeping
  TESTS time_keeping_test.cpp time_clocksource_test.cpp
  KERNEL ${TIME_KERNEL}
  SHIM ${TIME_SHIM})

kovra_host_test(time_suspend
  TESTS time_suspend_test.cpp
  KERNEL ${TIME_KERNEL}
  SHIM ${TIME_SHIM})
