# The RTT estimator with the time-out it gives, Reno's slow start and
# additive increase, and the space-to-window conversion, on a zeroed
# connection record.
kovra_host_test(tcp_cong
  TESTS tcp_cong_test.cpp
  KERNEL net/ipv4/tcp_rtt.cpp net/ipv4/tcp_reno.cpp
  SHIM tcp_cong_env.cpp bug.cpp)
