# The number encodings of process-accounting records.
kovra_host_test(acct_encode
  TESTS acct_encode_test.cpp
  KERNEL kernel/acct_encode.cpp)
