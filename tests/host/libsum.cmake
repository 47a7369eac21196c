# Checksums and digests: the CRCs against zlib and bitwise references, and
# the compression functions against their standards' known answers.
kovra_host_test(libsum_crc
  TESTS libsum_crc_test.cpp
  KERNEL lib/crc32.cpp)
target_link_libraries(libsum_crc PRIVATE z)

kovra_host_test(libsum_digest
  TESTS libsum_digest_test.cpp
  KERNEL lib/sha1.cpp lib/md5.cpp lib/halfmd4.cpp lib/chacha20.cpp)

# The Internet checksum: the C summing routines and the assembly copy
# worker, assembled for the host, against a byte-by-byte reference.
kovra_host_test(libsum_csum
  TESTS libsum_csum_test.cpp
  KERNEL arch/x86/lib/csum-partial_64.cpp arch/x86/lib/csum-copy_64.S)
