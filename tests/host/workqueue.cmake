# Workqueue arithmetic: flush colours, max_active limits, the idle-worker
# trimming rule, worker names and hash buckets.
kovra_host_test(workqueue_calc
  TESTS workqueue_calc_test.cpp
  KERNEL ${STRFMT_VSPRINTF_KERNEL}
  SHIM ${STRFMT_VSPRINTF_SHIM})
