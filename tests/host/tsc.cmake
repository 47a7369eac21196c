# The TSC calibration's arithmetic and the CPUID signature and digit
# helpers of the architecture library.
kovra_host_test(tsc_calc
  TESTS tsc_calc_test.cpp
  KERNEL arch/x86/kernel/tsc_calc.cpp arch/x86/lib/cpu.cpp arch/x86/lib/misc.cpp)
