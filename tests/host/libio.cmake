# The I/O iterator over user, kernel, page-fragment and pipe segments, with
# user memory, page pinning and the vector import stood in for.
set(LIBIO_SHIM iov_env.cpp pools_pages.cpp alloc.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)
kovra_host_test(libio_iov
  TESTS libio_iov_test.cpp libio_pipe_test.cpp
  KERNEL lib/iov_iter.cpp arch/x86/lib/csum-partial_64.cpp
  SHIM ${LIBIO_SHIM})

# Scatter-gather tables and their chunk pools, over stand-in slab caches
# and mempools that count what they hand out.
kovra_host_test(libio_sg
  TESTS libio_sg_test.cpp
  KERNEL lib/scatterlist.cpp lib/sg_pool.cpp
  SHIM sg_env.cpp pools_pages.cpp alloc.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp printk_plain.cpp)

# Byte, element and record FIFOs, with user memory that faults and rings
# in the stand-in allocator's pages for the scatter-gather descriptions.
kovra_host_test(libio_kfifo
  TESTS libio_kfifo_test.cpp
  KERNEL lib/kfifo.cpp lib/scatterlist.cpp arch/x86/lib/csum-partial_64.cpp
  SHIM ${LIBIO_SHIM} runtime_irqflags.cpp)

# I/O cookies over memory-mapped registers in host memory, with a PCI
# device and mappings stood in by the test.
kovra_host_test(libio_iomap
  TESTS libio_iomap_test.cpp
  KERNEL lib/iomap.cpp
  SHIM bug.cpp)
