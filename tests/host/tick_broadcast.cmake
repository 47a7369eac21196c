# Tick broadcast on fake clock event devices: the choice of the broadcast
# device, periodic broadcast switched on, off and forced, and the one-shot
# deep-idle handshake with events that expire on the way out.
kovra_host_test(tick_broadcast
  TESTS tick_broadcast_test.cpp
  KERNEL kernel/time/tick-broadcast.cpp
         lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/cpumask.cpp
         lib/cmdline.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp lib/kstrtox.cpp lib/sscanf.cpp
  SHIM tick_bc_env.cpp alloc.cpp bug.cpp printk_capture.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_vfs.cpp libparse_uaccess.cpp)
