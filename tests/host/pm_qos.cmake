# PM QoS: class aggregates, requests, notifiers and flags.  The device files,
# debug view and timed resets are the VM and self-test layers'.
kovra_host_test(pm_qos
  TESTS pm_qos_test.cpp
  KERNEL kernel/power/qos.cpp lib/plist.cpp kernel/notifier.cpp kernel/rcu/srcu.cpp
         lib/find_bit.cpp lib/list_debug.cpp placeholder/07_sched.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM pm_qos_env.cpp runtime_env.cpp runtime_irqflags.cpp rcu_env.cpp bug.cpp
       locks_uncontended.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       strfmt_vfs.cpp alloc.cpp)
