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
