# Per-CPU counters and references, lockref and dec-and-lock, on one CPU
# whose per-CPU areas are heap blocks, with RCU-sched callbacks run when
# the test ends a grace period.
set(LIBPCPU_MASKS lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp
    lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
    lib/string.cpp lib/ctype.cpp lib/list_debug.cpp)
set(LIBPCPU_SHIMS pcpu_count_env.cpp rcu_queue_env.cpp libds_bitmap_env.cpp strfmt_pointer_env.cpp strfmt_current.cpp
    strfmt_vfs.cpp alloc.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp)

kovra_host_test(libpcpu_counter
  TESTS libpcpu_counter_test.cpp
  KERNEL lib/percpu_counter.cpp ${LIBPCPU_MASKS}
  SHIM ${LIBPCPU_SHIMS})

kovra_host_test(libpcpu_ref
  TESTS libpcpu_ref_test.cpp
  KERNEL lib/percpu-refcount.cpp ${LIBPCPU_MASKS}
  SHIM ${LIBPCPU_SHIMS})

kovra_host_test(libpcpu_lockref
  TESTS libpcpu_lockref_test.cpp
  KERNEL lib/lockref.cpp lib/dec_and_lock.cpp
  SHIM bug.cpp runtime_irqflags.cpp)

kovra_host_test(libpcpu_fprop
  TESTS libpcpu_fprop_test.cpp
  KERNEL lib/flex_proportions.cpp lib/percpu_counter.cpp ${LIBPCPU_MASKS}
  SHIM ${LIBPCPU_SHIMS})
