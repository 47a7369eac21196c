# String primitives, character classes and the formatted output engine.

kovra_host_test(strfmt_string
  TESTS string_test.cpp
  KERNEL lib/string.cpp lib/ctype.cpp lib/strnlen_user.cpp lib/strncpy_from_user.cpp
  SHIM strfmt_mem.cpp strfmt_uaccess.cpp bug.cpp)

# The pointer extensions call into the escaping code and a few services of
# other subsystems, which the env shim stands in for.
set(STRFMT_VSPRINTF_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string_helpers.cpp
    lib/string.cpp lib/ctype.cpp)
set(STRFMT_VSPRINTF_SHIM strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
    alloc.cpp bug.cpp)

kovra_host_test(strfmt_vsprintf
  TESTS vsprintf_test.cpp
  KERNEL ${STRFMT_VSPRINTF_KERNEL} lib/kasprintf.cpp
  SHIM ${STRFMT_VSPRINTF_SHIM})

kovra_host_test(strfmt_vsprintf_pointer
  TESTS vsprintf_pointer_test.cpp
  KERNEL ${STRFMT_VSPRINTF_KERNEL}
  SHIM ${STRFMT_VSPRINTF_SHIM})
