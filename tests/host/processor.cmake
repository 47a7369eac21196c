# Processor identification on recorded CPUID tables and MSR sets (an
# Intel, an AMD, a Centaur and an unknown vendor), and the APIC drivers'
# choice with processor registration.  (E820_PRINTK_* come from e820.cmake.)
set(CPU_IDENT_KERNEL arch/x86/kernel/cpu/identify.cpp arch/x86/kernel/cpu/scattered.cpp
    arch/x86/kernel/cpu/match.cpp arch/x86/kernel/cpu/intel.cpp arch/x86/kernel/cpu/amd.cpp
    arch/x86/kernel/cpu/centaur.cpp arch/x86/kernel/cpu/intel_cacheinfo.cpp)

kovra_host_test(cpu_ident_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/cpu_ident_test.cpp
  KERNEL ${CPU_IDENT_KERNEL} lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/find_bit.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} libparse_uaccess.cpp cpu_env.cpp)

kovra_host_test(apic_driver_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/apic_driver_test.cpp
  KERNEL arch/x86/kernel/apic/probe_64.cpp arch/x86/kernel/apic/apic_flat_64.cpp
         arch/x86/kernel/apic/x2apic_phys.cpp arch/x86/kernel/apic/x2apic_cluster.cpp
         arch/x86/kernel/apic/apic_noop.cpp arch/x86/kernel/apic/apic_common.cpp
         arch/x86/kernel/apic/ipi.cpp
         arch/x86/kernel/apic/lapic_registration.cpp lib/cmdline.cpp lib/kstrtox.cpp
         lib/sscanf.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp lib/cpumask.cpp
         ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM} libparse_uaccess.cpp runtime_irqflags.cpp apic_env.cpp)
