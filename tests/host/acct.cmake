# The number encodings of process-accounting records.
kovra_host_test(acct_encode
  TESTS acct_encode_test.cpp
  KERNEL kernel/acct_encode.cpp)
# The scheduler's feature switches by name.
kovra_host_test(sched_features
  TESTS sched_features_test.cpp
  KERNEL kernel/sched/features.cpp lib/string.cpp lib/ctype.cpp
  SHIM strfmt_mem.cpp bug.cpp)
