# Copy and fill primitives: the image's assembly routines, assembled for the
# host and exported there under kovra_host_ names.
kovra_host_test(memops_test
  TESTS memops_test.cpp
  KERNEL arch/x86/lib/memcpy_64.S arch/x86/lib/memmove_64.S arch/x86/lib/memset_64.S
         arch/x86/lib/clear_page_64.S arch/x86/lib/copy_page_64.S arch/x86/lib/iomap_copy_64.S
  SHIM self_section.cpp)
target_compile_definitions(memops_test PRIVATE $<$<COMPILE_LANGUAGE:ASM>:__ASSEMBLY__>)
