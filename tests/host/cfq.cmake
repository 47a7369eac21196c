# CFQ's slice arithmetic and service-tree keys, on stand-ins for the group
# code, the clock and the timers.
kovra_host_test(cfq_slice_test
  TESTS cfq_slice_test.cpp
  KERNEL block/cfq-slice.cpp lib/rbtree.cpp
  SHIM cfq_slice_env.cpp alloc.cpp bug.cpp printk_capture.cpp locks_uncontended.cpp
       runtime_irqflags.cpp)
