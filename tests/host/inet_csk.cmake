# The request-queue arithmetic of listening sockets.
kovra_host_test(inet_csk_calc
  TESTS inet_csk_calc_test.cpp
  KERNEL
  SHIM bug.cpp)
