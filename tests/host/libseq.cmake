# The sequence buffer over the formatted output engine, with stand-ins for
# sequential files, path names and user copies.
kovra_host_test(libseq_buf
  TESTS libseq_buf_test.cpp
  KERNEL lib/seq_buf.cpp lib/string_helpers.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string.cpp lib/ctype.cpp
  SHIM seqbuf_env.cpp strfmt_vfs.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       alloc.cpp bug.cpp)

# Sequential files over a fake iterator and fake paths.
kovra_host_test(seq_file
  TESTS seq_file_test.cpp
  KERNEL fs/seq_file.cpp lib/hexdump.cpp lib/string_helpers.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string.cpp lib/ctype.cpp lib/list_debug.cpp lib/find_bit.cpp
  SHIM seqfile_env.cpp strfmt_vfs.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp alloc.cpp bug.cpp)
