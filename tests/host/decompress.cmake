# The decompressor front ends over Debian's libraries (the -dev packages),
# on data that Debian's tools compress at build time, and the cpio search.
set(DECOMPRESS_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/decompress_fixtures)
add_custom_command(OUTPUT ${DECOMPRESS_FIXTURES}/payload.bz2
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/make-decompress-fixtures ${DECOMPRESS_FIXTURES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/make-decompress-fixtures
  COMMENT "Compressing the decompressor fixtures")
add_custom_target(decompress_fixtures DEPENDS ${DECOMPRESS_FIXTURES}/payload.bz2)

kovra_host_test(decompress
  TESTS decompress_test.cpp
  KERNEL lib/decompress.cpp lib/decompress_inflate.cpp lib/decompress_unxz.cpp
         lib/decompress_unlzo.cpp lib/decompress_unlz4.cpp lib/decompress_bunzip2.cpp
         lib/decompress_glue.cpp lib/earlycpio.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp decompress_env.cpp)
if(TARGET decompress)
  add_dependencies(decompress decompress_fixtures)
  target_compile_definitions(decompress PRIVATE KOVRA_FIXTURES="${DECOMPRESS_FIXTURES}")
  target_link_libraries(decompress PRIVATE z lzma lzo2 lz4 bz2)
endif()

# The initramfs unpacker over an in-memory file layer.
kovra_host_test(initramfs
  TESTS initramfs_test.cpp
  KERNEL init/initramfs.cpp lib/decompress.cpp lib/decompress_inflate.cpp lib/decompress_unxz.cpp
         lib/decompress_unlzo.cpp lib/decompress_unlz4.cpp lib/decompress_bunzip2.cpp
         lib/decompress_glue.cpp lib/sscanf.cpp lib/kstrtox.cpp lib/list_debug.cpp
         lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       libparse_uaccess.cpp printk_plain.cpp decompress_env.cpp initramfs_env.cpp)
if(TARGET initramfs)
  target_link_libraries(initramfs PRIVATE z lzma lzo2 lz4 bz2)
endif()
