# The interrupt core: descriptor allocation and release, the default
# affinity option, vector spreading, interrupt domains and MSI domains, over the
# kernel's own radix tree, bitmaps and formatting.
kovra_host_test(irq_core
  TESTS irq_desc_test.cpp irq_domain_test.cpp irq_msi_test.cpp
  KERNEL kernel/irq/irqdesc.cpp kernel/irq/chip.cpp kernel/irq/handle.cpp
         kernel/irq/dummychip.cpp kernel/irq/manage.cpp kernel/irq/irqdomain.cpp
         kernel/irq/migration.cpp kernel/irq/affinity.cpp kernel/irq/msi.cpp kernel/irq/pm.cpp
         kernel/irq/resend.cpp kernel/irq/spurious.cpp lib/kobject.cpp lib/refcount.cpp
         placeholder/11_runtime.cpp placeholder/15_memfs.cpp
         lib/radix-tree.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/list_debug.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp lib/kasprintf.cpp lib/kstrtox.cpp lib/cpumask.cpp
  SHIM irq_env.cpp irq_report_env.cpp sysfs_none.cpp uevent_none.cpp dump_stack_count.cpp alloc.cpp bug.cpp printk_capture.cpp libds_rcu.cpp slab_caches.cpp
       strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp libparse_uaccess.cpp)
