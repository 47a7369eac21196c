# The GUID, dynamic-disk, Sun, SGI, Mac, OSF, Ultrix and Karma readers on
# sparse disk images written by part_label_more.h.
kovra_host_test(part_labels_test
  TESTS part_labels_test.cpp
  KERNEL block/partitions/efi.cpp block/partitions/ldm.cpp block/partitions/sun.cpp
         block/partitions/sgi.cpp block/partitions/mac.cpp block/partitions/osf.cpp
         block/partitions/ultrix.cpp block/partitions/karma.cpp block/genhd-names.cpp
         lib/crc32.cpp lib/uuid.cpp lib/hexdump.cpp lib/list_debug.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM part_env.cpp part_labels_env.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)
