# Block throttling's budgets: slices, what a bytes- or I/Os-per-second
# limit lets through at once, the wait of the first bio over it, and the
# trimming of whole slices that passed.
kovra_host_test(blk_throtl_test
  TESTS blk_throtl_test.cpp
  KERNEL block/blk-throttle-budget.cpp
  SHIM alloc.cpp bug.cpp)
