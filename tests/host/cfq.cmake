# CFQ's arithmetic: group shares down the weight hierarchy, the group
# tree's placement and charges, and the tunables' units and minimums.
kovra_host_test(cfq_test
  TESTS cfq_test.cpp
  KERNEL block/cfq-group.cpp block/cfq-tunables.cpp lib/rbtree.cpp lib/sscanf.cpp lib/kstrtox.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM cfq_env.cpp libparse_uaccess.cpp strfmt_current.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)
