# Partition-table readers on sparse disk images written by the label
# writers of part_label.h, through a sector reader over the image.
kovra_host_test(partitions_test
  TESTS partitions_test.cpp
  KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM part_env.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)
