# The block layer's pure parts: the major registry, the names of disks and
# device numbers, queue limits with their stacking, the choice between
# two I/O priorities, the request-list thresholds and the schedulers'
# orderings (dispatch sweep, sector trees, back-merge hash).  (The formatter's lists are spelled out: this fragment
# is read before e820.cmake.)
kovra_host_test(block_test
  TESTS block_test.cpp blk_elv_test.cpp
  KERNEL block/genhd-majors.cpp block/genhd-names.cpp block/blk-settings.cpp block/ioprio-best.cpp
         block/elevator-sort.cpp lib/rbtree.cpp lib/list_debug.cpp
         lib/gcd.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
         lib/ctype.cpp
  SHIM block_env.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)

# Multi-queue tags (numbering, fair share, resizing, the sysfs dump, busy
# iteration) and the default CPU map, on the tag allocator's stand-ins.
kovra_host_test(blk_mq_test
  TESTS blk_mq_test.cpp
  KERNEL block/blk-mq-tag.cpp block/blk-mq-cpumap.cpp lib/sbitmap.cpp lib/list_debug.cpp
         lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp
         lib/nodemask.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
         lib/string.cpp lib/ctype.cpp
  SHIM tags_env.cpp pools_pages.cpp libds_bitmap_env.cpp strfmt_pointer_env.cpp strfmt_vfs.cpp
       alloc.cpp bug.cpp strfmt_mem.cpp runtime_irqflags.cpp)

# Bad-block lists, the command filter of packet commands, the generic SCSI
# ioctls that need no request, and the user records of SG_IO and bsg.
kovra_host_test(blk_lib_test
  TESTS blk_lib_test.cpp
  KERNEL block/badblocks.cpp block/scsi_ioctl.cpp lib/sscanf.cpp lib/kstrtox.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM blk_lib_env.cpp libparse_uaccess.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)

# T10 protection information: tuples made and checked by the four
# profiles, against a bitwise CRC and a byte-wise Internet checksum.
kovra_host_test(blk_pi_test
  TESTS blk_pi_test.cpp
  KERNEL block/t10-pi.cpp arch/x86/lib/csum-partial_64.cpp lib/vsprintf.cpp
         lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM crc_t10dif_env.cpp locks_uncontended.cpp runtime_irqflags.cpp strfmt_mem.cpp
       strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp bug.cpp printk_capture.cpp)
