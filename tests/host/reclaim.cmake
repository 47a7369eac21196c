# The proportions of reclaim: a shrinker's share of a pass, the inactive
# list's ratio and the OOM badness adjustment.
kovra_host_test(reclaim_math
  TESTS reclaim_math_test.cpp
  KERNEL lib/int_sqrt.cpp)
