# The module loader's file handling: header and section checks, ".modinfo"
# tags, the layout of the two regions, and the x86-64 relocations, over
# module files built in memory by the tests.
set(MODULE_FMT_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp lib/string.cpp
    lib/ctype.cpp)
set(MODULE_FMT_SHIM strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp alloc.cpp)

kovra_host_test(module_image
  TESTS module_image_test.cpp module_reloc_test.cpp
  KERNEL kernel/module/image.cpp arch/x86/kernel/module.cpp ${MODULE_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp module_env.cpp bug.cpp ${MODULE_FMT_SHIM})

# Finding loaded modules: the address tree, their exception tables, the
# flags text of reports, the reference count, and module symbols.
kovra_host_test(module_tree
  TESTS module_tree_test.cpp
  KERNEL kernel/module/tree.cpp kernel/module/unload.cpp kernel/module/main.cpp lib/extable.cpp
         kernel/module/kallsyms.cpp kernel/module/image.cpp arch/x86/kernel/module.cpp
         lib/list_debug.cpp
         lib/rbtree.cpp lib/sort.cpp ${MODULE_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp bug.cpp locks_uncontended.cpp module_env.cpp
       ${MODULE_FMT_SHIM})

# The loader's checks: symbol CRCs, the blacklist, the signature trailer
# and the policy for unsigned modules.
kovra_host_test(module_load
  TESTS module_load_test.cpp
  KERNEL kernel/module/version.cpp kernel/module/signing.cpp ${MODULE_FMT_KERNEL}
  SHIM runtime_env.cpp runtime_irqflags.cpp bug.cpp module_taint_env.cpp ${MODULE_FMT_SHIM})
