# Partition-table readers on sparse disk images written by the label
# writers of part_label.h, through a sector reader over the image; the
# check runs them in order (readers not under test know no disk).
kovra_host_test(partitions_test
  TESTS partitions_test.cpp
  KERNEL block/partitions/check.cpp block/partitions/msdos.cpp block/partitions/acorn.cpp
         block/partitions/amiga.cpp block/partitions/atari.cpp block/genhd-names.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM part_env.cpp part_others_none.cpp locks_uncontended.cpp runtime_irqflags.cpp
       strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp
       bug.cpp printk_capture.cpp)
