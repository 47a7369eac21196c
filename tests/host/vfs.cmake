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

# Character-device numbers: the range registry with its dynamic majors,
# /proc/devices buckets, and the number map that finds a cdev.
kovra_host_test(vfs_chrdev
  TESTS vfs_chrdev_test.cpp
  KERNEL fs/char_dev.cpp drivers/base/map.cpp lib/kobject.cpp lib/refcount.cpp lib/kasprintf.cpp
         lib/list_debug.cpp ${E820_PRINTK_KERNEL}
         placeholder/11_runtime.cpp kernel/module/unload.cpp
         kernel/module/main.cpp
  SHIM kobject_env.cpp dump_stack_count.cpp locks_uncontended.cpp seq_printf_buf.cpp seek_env.cpp
       kmod_none.cpp
       ${E820_PRINTK_SHIM})

# The checks before reads and writes, the seek operations and the vector
# helpers, on files made by hand.
kovra_host_test(rw_seek
  TESTS rw_seek_test.cpp
  KERNEL fs/read_write.cpp
  SHIM rw_env.cpp locks_uncontended.cpp alloc.cpp bug.cpp printk_plain.cpp)
