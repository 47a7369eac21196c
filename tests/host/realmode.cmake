# The real-mode trampoline: the blob as the image carries it, copied and
# relocated for a given low-memory address.
kovra_host_test(realmode_test
  TESTS realmode_test.cpp
  KERNEL arch/x86/realmode/reloc.cpp arch/x86/realmode/rm/trampoline_64.S lib/string.cpp lib/ctype.cpp
  SHIM bug.cpp strfmt_mem.cpp)
target_compile_definitions(realmode_test PRIVATE $<$<COMPILE_LANGUAGE:ASM>:__ASSEMBLY__>)
