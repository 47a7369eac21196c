# The x86 vector domain over the interrupt core: the vector search, its
# refusals, moves with their clean-up, and the interrupt count.
kovra_host_test(irq_vector
  TESTS irq_vector_test.cpp
  KERNEL arch/x86/kernel/apic/vector.cpp
         kernel/irq/irqdesc.cpp kernel/irq/chip.cpp kernel/irq/handle.cpp
         kernel/irq/dummychip.cpp kernel/irq/manage.cpp kernel/irq/irqdomain.cpp
         kernel/irq/migration.cpp kernel/irq/affinity.cpp kernel/irq/pm.cpp
         kernel/irq/resend.cpp kernel/irq/spurious.cpp lib/kobject.cpp lib/refcount.cpp
         placeholder/11_runtime.cpp placeholder/15_memfs.cpp
         lib/radix-tree.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/list_debug.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp lib/kasprintf.cpp lib/kstrtox.cpp lib/cpumask.cpp
  SHIM vector_env.cpp sysfs_none.cpp uevent_none.cpp irq_env.cpp irq_report_env.cpp dump_stack_count.cpp alloc.cpp bug.cpp printk_capture.cpp libds_rcu.cpp
       slab_caches.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       libparse_uaccess.cpp)
