# Firmware tables: the table kit, the table layer with upgrade tables, the
# ACPI boot tables with interrupt routing, and the MP configuration table,
# over fake physical memory.
set(ACPI_KERNEL arch/x86/kernel/acpi/boot.cpp arch/x86/kernel/mpparse.cpp
    drivers/acpi/tables.cpp drivers/acpi/osl.cpp drivers/acpi/acpica/table_list.cpp
    lib/kstrtox.cpp lib/sscanf.cpp lib/cmdline.cpp lib/hexdump.cpp lib/string_helpers.cpp
    lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string.cpp lib/ctype.cpp)
set(ACPI_SHIM acpi_env.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp strfmt_vfs.cpp
    alloc.cpp bug.cpp printk_capture.cpp libparse_uaccess.cpp)

kovra_host_test(acpi_tables
  TESTS acpi_tables_test.cpp acpi_boot_test.cpp acpi_mptable_test.cpp
  KERNEL ${ACPI_KERNEL}
  SHIM ${ACPI_SHIM})

kovra_host_test(acpi_gsi
  TESTS acpi_gsi_test.cpp
  KERNEL ${ACPI_KERNEL}
  SHIM ${ACPI_SHIM})

# A short libFuzzer run over the MADT and MP-table parsers.
kovra_host_fuzz(acpi_fuzz_tables TEST fuzz_acpi_tables
  FUZZER acpi_fuzz_tables.cpp
  KERNEL ${ACPI_KERNEL}
  SHIM ${ACPI_SHIM}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}
  ARGS -max_total_time=4 -seed=1 -max_len=1024)
