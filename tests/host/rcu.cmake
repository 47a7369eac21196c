# RCU: the segmented callback list, the tree geometry, SRCU's rank flip and
# batches, and the rcu_sync state machine.
kovra_host_test(rcu_segcblist
  TESTS rcu_segcblist_test.cpp
  KERNEL kernel/rcu/rcu_segcblist.cpp)
