# The file-system core's name handling: the word-at-a-time comparison of
# entry names and the packed hash-and-length word.
kovra_host_test(vfs_name
  TESTS vfs_name_test.cpp)

# The salted component hash of path walks.
kovra_host_test(vfs_hash
  TESTS vfs_hash_test.cpp
  KERNEL fs/name_hash.cpp)

# Translation of open(2) flags into the open request.
kovra_host_test(vfs_open_flags
  TESTS vfs_open_flags_test.cpp
  KERNEL fs/open_flags.cpp)
