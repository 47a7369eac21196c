# The network frame library of the VM tests: checksums, builders and the
# parser, without the tap.
kovra_host_test(netframe TESTS netframe_test.cpp)
