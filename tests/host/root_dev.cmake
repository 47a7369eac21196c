# Root device names: numbers, disk names with their partition fall-backs
# and partition UUIDs, over a table of disks and a block class of
# partitions.
kovra_host_test(root_dev
  TESTS root_dev_test.cpp
  KERNEL init/do_mounts.cpp lib/sscanf.cpp lib/kstrtox.cpp ${E820_PRINTK_KERNEL}
  SHIM root_dev_env.cpp ${E820_PRINTK_SHIM} libparse_uaccess.cpp)
