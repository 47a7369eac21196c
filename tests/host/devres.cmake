# Managed device resources and built-in device properties.
kovra_host_test(devres
  TESTS devres_test.cpp
  KERNEL drivers/base/devres.cpp lib/list_debug.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp
         lib/string_helpers.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
       runtime_irqflags.cpp devres_env.cpp)

kovra_host_test(property
  TESTS property_test.cpp
  KERNEL drivers/base/property.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp property_env.cpp)
