# /proc status files: the address-space figures of the status and statm
# files over a hand-filled address space, formatted through the
# sequential-file output.
kovra_host_test(proc_task_mmu
  TESTS proc_task_mmu_test.cpp
  KERNEL fs/proc/task_mmu.cpp fs/seq_file.cpp lib/hexdump.cpp lib/string_helpers.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string.cpp lib/ctype.cpp lib/list_debug.cpp
         lib/find_bit.cpp mm/hugetlb_usage.cpp
  SHIM seqfile_env.cpp strfmt_vfs.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp alloc.cpp bug.cpp)
