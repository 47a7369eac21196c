# RCU: the segmented callback list, the tree geometry, SRCU's rank flip and
# batches, and the rcu_sync state machine.
kovra_host_test(rcu_segcblist
  TESTS rcu_segcblist_test.cpp
  KERNEL kernel/rcu/rcu_segcblist.cpp)

kovra_host_test(rcu_srcu
  TESTS rcu_srcu_test.cpp
  KERNEL kernel/rcu/srcu.cpp lib/find_bit.cpp
  SHIM rcu_env.cpp runtime_irqflags.cpp bug.cpp)

kovra_host_test(rcu_sync
  TESTS rcu_sync_test.cpp
  KERNEL kernel/rcu/sync.cpp
  SHIM rcu_env.cpp runtime_irqflags.cpp strfmt_mem.cpp strfmt_current.cpp bug.cpp)

kovra_host_test(rcu_geometry
  TESTS rcu_geometry_test.cpp
  KERNEL kernel/rcu/tree_geometry.cpp)
