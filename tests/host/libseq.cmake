# The sequence buffer over the formatted output engine, with stand-ins for
# sequential files, path names and user copies.
kovra_host_test(libseq_buf
  TESTS libseq_buf_test.cpp
  KERNEL lib/seq_buf.cpp lib/string_helpers.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string.cpp lib/ctype.cpp
  SHIM seqbuf_env.cpp strfmt_vfs.cpp printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
       alloc.cpp bug.cpp)
