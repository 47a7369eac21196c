# Kernel objects and sets over a host sysfs that keeps a tree of named,
# counted directory nodes, with uevents recorded.
kovra_host_test(kobject
  TESTS kobject_test.cpp
  KERNEL lib/kobject.cpp lib/refcount.cpp lib/kasprintf.cpp lib/list_debug.cpp ${E820_PRINTK_KERNEL}
  SHIM kobject_env.cpp dump_stack_count.cpp ${E820_PRINTK_SHIM})
