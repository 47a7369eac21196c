# Kernel runtime services: notifier chains, rate limiting, dynamic-debug
# queries, exception tables and text ranges, the taint string.
set(RUNTIME_FMT_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
    lib/ctype.cpp)
set(RUNTIME_FMT_SHIM strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp)

kovra_host_test(runtime_notifier
  TESTS runtime_notifier_test.cpp
  KERNEL kernel/notifier.cpp kernel/rcu/srcu.cpp lib/find_bit.cpp placeholder/07_sched.cpp
         ${RUNTIME_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp rcu_env.cpp bug.cpp locks_uncontended.cpp ${RUNTIME_FMT_SHIM})

kovra_host_test(runtime_ratelimit
  TESTS runtime_ratelimit_test.cpp
  KERNEL lib/ratelimit.cpp ${RUNTIME_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp bug.cpp ${RUNTIME_FMT_SHIM})

kovra_host_test(runtime_extable
  TESTS runtime_extable_test.cpp
  KERNEL kernel/extable.cpp lib/extable.cpp lib/sort.cpp ${RUNTIME_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp runtime_sections.cpp bug.cpp ${RUNTIME_FMT_SHIM})

kovra_host_test(runtime_ddebug
  TESTS runtime_ddebug_test.cpp
  KERNEL lib/dynamic_debug.cpp kernel/params.cpp lib/parser.cpp lib/kstrtox.cpp lib/sscanf.cpp
         lib/list_debug.cpp
         placeholder/07_sched.cpp ${RUNTIME_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_ddebug_env.cpp runtime_sections.cpp params_host.cpp
       libparse_uaccess.cpp bug.cpp locks_uncontended.cpp ${RUNTIME_FMT_SHIM})

# Panic and warnings: a restart ends the process (death tests).
kovra_host_test(runtime_panic
  TESTS runtime_panic_test.cpp
  KERNEL kernel/panic.cpp kernel/notifier.cpp kernel/rcu/srcu.cpp lib/find_bit.cpp
         lib/dump_stack.cpp lib/debug_locks.cpp lib/bust_spinlocks.cpp placeholder/07_sched.cpp
         ${RUNTIME_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp runtime_panic_env.cpp rcu_env.cpp locks_uncontended.cpp
       ${RUNTIME_FMT_SHIM})
