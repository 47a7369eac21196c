# The sizing of asynchronous I/O completion rings.
kovra_host_test(aio_geometry
  TESTS aio_geometry_test.cpp
  KERNEL fs/aio_geometry.cpp)
