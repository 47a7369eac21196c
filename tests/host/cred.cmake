# Credentials: the supplementary-group sort and search, and id translation
# through user-namespace maps.
kovra_host_test(cred_ids
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/cred_ids_test.cpp
  KERNEL kernel/groups.cpp kernel/user_namespace.cpp
  SHIM alloc.cpp cred_env.cpp)
