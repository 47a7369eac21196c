# The file-system core's name handling: the word-at-a-time comparison of
# entry names and the packed hash-and-length word.
kovra_host_test(vfs_name
  TESTS vfs_name_test.cpp)

# The salted component hash of path walks.
kovra_host_test(vfs_hash
  TESTS vfs_hash_test.cpp
  KERNEL fs/name_hash.cpp)
