# Uevents over netlink sockets that record each broadcast, with packet
# buffers that can be made to fail.
kovra_host_test(uevent
  TESTS uevent_test.cpp
  KERNEL lib/kobject_uevent.cpp lib/kobject.cpp lib/refcount.cpp lib/kasprintf.cpp lib/list_debug.cpp
         placeholder/24_socket.cpp ${E820_PRINTK_KERNEL}
  SHIM uevent_env.cpp skb_tail_env.cpp sysfs_none.cpp locks_uncontended.cpp dump_stack_count.cpp ${E820_PRINTK_SHIM})
