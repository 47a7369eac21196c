# CFQ's arithmetic: group shares down the weight hierarchy, the group
# tree's placement and charges, and the tunables' units and minimums.
kovra_host_test(cfq_test
  TESTS cfq_test.cpp
  KERNEL block/cfq-group.cpp block/cfq-tunables.cpp lib/rbtree.cpp lib/sscanf.cpp lib/kstrtox.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM cfq_env.cpp libparse_uaccess.cpp strfmt_current.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)
# CFQ's slice arithmetic, service-tree keys, think time, idling,
# cooperating queues and dispatch depths, on stand-ins for the group code, the clock and the
# timers.
kovra_host_test(cfq_slice_test
  TESTS cfq_slice_test.cpp cfq_idle_test.cpp cfq_dispatch_test.cpp
  KERNEL block/cfq-slice.cpp block/cfq-idle.cpp block/cfq-dispatch.cpp lib/rbtree.cpp lib/hweight.cpp lib/list_debug.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM cfq_slice_env.cpp alloc.cpp bug.cpp printk_capture.cpp locks_uncontended.cpp
       runtime_irqflags.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_vfs.cpp)
