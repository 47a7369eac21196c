# The file-system core's name handling: the word-at-a-time comparison of
# entry names and the packed hash-and-length word.
kovra_host_test(vfs_name
  TESTS vfs_name_test.cpp)
