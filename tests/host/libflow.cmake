# Flow-control estimators: dynamic queue limits and windowed extremes.
kovra_host_test(libflow
  TESTS libflow_test.cpp
  KERNEL lib/dynamic_queue_limits.cpp lib/win_minmax.cpp
  SHIM bug.cpp)
