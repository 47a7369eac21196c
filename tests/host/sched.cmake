# The scheduler and its locks: the fair queue, weights and slices, the
# load average, and the queued spinlock and reader-writer lock slow paths
# under host threads.
kovra_host_test(sched_fair
  TESTS sched_fair_test.cpp
  KERNEL kernel/sched/fair.cpp kernel/sched/pelt.cpp kernel/sched/prio.cpp
         kernel/sched/loadavg.cpp kernel/sched/fair_balance_stats.cpp lib/rbtree.cpp
         lib/list_debug.cpp lib/find_bit.cpp
  SHIM sched_env.cpp sched_place_env.cpp runtime_irqflags.cpp bug.cpp)

# Load tracking: the decaying sums and the entities' contributions on
# hand-made fair queues.
kovra_host_test(sched_pelt
  TESTS sched_pelt_test.cpp
  KERNEL kernel/sched/fair.cpp kernel/sched/pelt.cpp kernel/sched/prio.cpp
         kernel/sched/loadavg.cpp kernel/sched/fair_balance_stats.cpp lib/rbtree.cpp
         lib/list_debug.cpp lib/find_bit.cpp
  SHIM sched_env.cpp sched_place_env.cpp runtime_irqflags.cpp bug.cpp)

kovra_host_test(sched_qspinlock
  TESTS sched_qspinlock_test.cpp
  KERNEL kernel/locking/qspinlock.cpp kernel/locking/qrwlock.cpp
  SHIM qspinlock_env.cpp bug.cpp)
if(TARGET sched_qspinlock)
  target_compile_definitions(sched_qspinlock PRIVATE KOVRA_HOST_QSPINLOCK)
  target_link_libraries(sched_qspinlock PRIVATE pthread)
endif()

# The halting variant of the queued spinlock under host threads, with an
# emulated halt and kick, and its hash table sized by the real allocator.
kovra_host_test(locks_pvqspinlock
  TESTS locks_pvqspinlock_test.cpp
  KERNEL kernel/locking/qspinlock_paravirt.cpp mm/hash.cpp lib/sscanf.cpp lib/kstrtox.cpp
         ${E820_PRINTK_KERNEL}
  SHIM qspinlock_env.cpp pools_hash_env.cpp libparse_uaccess.cpp ${E820_PRINTK_SHIM})
if(TARGET locks_pvqspinlock)
  target_compile_definitions(locks_pvqspinlock PRIVATE KOVRA_HOST_QSPINLOCK)
  target_link_libraries(locks_pvqspinlock PRIVATE pthread)
endif()

# The optimistic spin queue under host threads, with need-resched raised
# by hand.
kovra_host_test(locks_osq
  TESTS locks_osq_test.cpp
  KERNEL kernel/locking/osq_lock.cpp
  SHIM osq_env.cpp)
if(TARGET locks_osq)
  target_link_libraries(locks_osq PRIVATE pthread)
endif()

# Mutexes and reader-writer semaphores under host threads that sleep and
# wake each other.
kovra_host_test(locks_sleeping
  TESTS locks_sleeping_test.cpp
  KERNEL kernel/locking/mutex.cpp kernel/locking/rwsem.cpp kernel/locking/osq_lock.cpp
         lib/list_debug.cpp
  SHIM locks_task_env.cpp osq_env.cpp runtime_irqflags.cpp bug.cpp)
if(TARGET locks_sleeping)
  target_link_libraries(locks_sleeping PRIVATE pthread)
endif()

# The balancer's arithmetic on tabulated group figures: classification,
# the verdict on a domain, the imbalance, biased loads and the capacity
# left after real-time work.
kovra_host_test(sched_balance
  TESTS sched_balance_test.cpp
  KERNEL kernel/sched/fair_balance_stats.cpp kernel/sched/prio.cpp lib/find_bit.cpp
  SHIM sched_env.cpp bug.cpp)

# Node distances into NUMA levels and the machine's shape.
kovra_host_test(sched_numa_levels
  TESTS sched_numa_levels_test.cpp)
