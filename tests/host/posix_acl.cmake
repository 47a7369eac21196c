# POSIX ACLs: the value format, validation, the permission walk, mode
# equivalence, creation-time inheritance and chmod, on hand-built inodes.
kovra_host_test(posix_acl
  TESTS posix_acl_test.cpp
  KERNEL fs/posix_acl.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp posix_acl_env.cpp)
target_include_directories(posix_acl PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shim)
