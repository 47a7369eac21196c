# Delivery-rate samples: which (S)ACKed buffer sets the sample, the
# interval as the longer of the send and ACK phases, the samples a
# connection keeps, and when it counts as application-limited.
kovra_host_test(tcp_rate
  TESTS tcp_rate_test.cpp
  KERNEL net/ipv4/tcp_rate.cpp
  SHIM bug.cpp)
