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

# A short libFuzzer run over the MADT and MP-table parsers, when clang is
# at hand (the fuzzer runtime comes with clang, not with the project's
# compiler).
find_program(ACPI_CLANGXX NAMES clang++)
if(ACPI_CLANGXX)
  set(ACPI_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/acpi_fuzz_tables.cpp)
  foreach(k ${ACPI_KERNEL})
    list(APPEND ACPI_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/${k})
  endforeach()
  foreach(s ${ACPI_SHIM})
    list(APPEND ACPI_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shim/${s})
  endforeach()
  file(GLOB ACPI_FUZZ_HEADERS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/include/kovra/*.h ${CMAKE_SOURCE_DIR}/include/acpi/*.h
    ${CMAKE_SOURCE_DIR}/arch/x86/include/asm/*.h ${CMAKE_CURRENT_SOURCE_DIR}/acpi_fixture.h)
  set(ACPI_FUZZ_BIN ${CMAKE_CURRENT_BINARY_DIR}/acpi_fuzz_tables)
  add_custom_command(OUTPUT ${ACPI_FUZZ_BIN}
    COMMAND ${ACPI_CLANGXX} -std=gnu++20 -g -O1 -fwrapv -fno-strict-aliasing -w
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DKOVRA_HOST -I${CMAKE_CURRENT_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/tests/host/shim/include
            -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include
            -I${CMAKE_BINARY_DIR}/generated
            ${ACPI_FUZZ_SOURCES} -o ${ACPI_FUZZ_BIN}
    DEPENDS ${ACPI_FUZZ_SOURCES} ${ACPI_FUZZ_HEADERS}
    COMMENT "Building the firmware-table fuzz target with clang"
    VERBATIM)
  add_custom_target(acpi_fuzz_tables_bin ALL DEPENDS ${ACPI_FUZZ_BIN})
  add_test(NAME fuzz_acpi_tables
    COMMAND ${ACPI_FUZZ_BIN} -max_total_time=4 -seed=1 -max_len=1024
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_acpi_tables-)
endif()
