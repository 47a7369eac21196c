# Softirqs, tasklets, cross-CPU call queues and irq_work: the pending and
# restart decisions, the tasklet state machine, queueing with one IPI per
# burst, and the claim rules of irq_work items.
kovra_host_test(softirq
  TESTS softirq_test.cpp
  KERNEL kernel/softirq.cpp kernel/smp.cpp kernel/irq_work.cpp
         lib/llist.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/cpumask.cpp
         lib/cmdline.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp lib/kstrtox.cpp lib/sscanf.cpp
  SHIM softirq_env.cpp alloc.cpp bug.cpp printk_capture.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_vfs.cpp libparse_uaccess.cpp)
