# Run-time code patching: alternatives, LOCK prefixes, live changes through
# a breakpoint, paravirtual sites and static keys, over sites in ordinary
# memory; MSR access with its exception-table entries taken for real.
# Paravirtual call sites are calls hidden in inline assembly: the tests run
# without a red zone, and as fixed-address programs, since the site records
# hold absolute addresses.
set(PATCHING_KERNEL lib/string.cpp lib/ctype.cpp lib/sort.cpp lib/bitmap.cpp lib/find_bit.cpp
    lib/hweight.cpp)

kovra_host_test(patching_test
  TESTS patching_alt_test.cpp patching_pv_test.cpp patching_jump_test.cpp
  KERNEL arch/x86/kernel/alternative.cpp arch/x86/kernel/paravirt_patch_64.cpp
         arch/x86/kernel/jump_label.cpp kernel/jump_label.cpp ${PATCHING_KERNEL}
  SHIM patching_env.cpp patching_image.S strfmt_mem.cpp alloc.cpp bug.cpp self_section.cpp)

kovra_host_test(patching_msr_test
  TESTS patching_msr_test.cpp
  KERNEL arch/x86/lib/msr.cpp arch/x86/lib/msr-smp.cpp arch/x86/lib/msr-reg.S ${PATCHING_KERNEL}
  SHIM patching_env.cpp strfmt_mem.cpp alloc.cpp bug.cpp)

foreach(t patching_test patching_msr_test)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -mno-red-zone -fno-pie)
    target_compile_definitions(${t} PRIVATE $<$<COMPILE_LANGUAGE:ASM>:__ASSEMBLY__>)
    target_link_options(${t} PRIVATE -no-pie)
    set_property(TARGET ${t} PROPERTY KOVRA_HOST_OPTIMISED_TESTS ON)
  endif()
endforeach()
