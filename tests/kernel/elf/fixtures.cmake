# The user programs the ELF loader's self-tests execute: built here with
# musl (static, static-PIE and dynamic) and as a freestanding 32-bit
# program, then embedded in the test image as data together with musl's
# dynamic loader.  Without musl-gcc the musl blobs are empty and the tests
# that need them skip.
find_program(KELF_MUSL_GCC musl-gcc)
set(KELF_DIR ${CMAKE_BINARY_DIR}/kelf)
set(KELF_PROBE ${CMAKE_SOURCE_DIR}/tests/kernel/elf/probe.c)
set(KELF_IA32 ${CMAKE_SOURCE_DIR}/tests/kernel/elf/ia32.c)
set(KELF_ASM ${CMAKE_BINARY_DIR}/generated/elf_fixtures.S)
set(KELF_BLOBS)

function(kelf_program name)
  add_custom_command(OUTPUT ${KELF_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELF_DIR}
    COMMAND ${ARGN} -o ${KELF_DIR}/${name}
    DEPENDS ${KELF_PROBE} ${KELF_IA32}
    COMMENT "Building the ELF self-test program ${name}")
  set(KELF_BLOBS ${KELF_BLOBS} ${KELF_DIR}/${name} PARENT_SCOPE)
endfunction()

set(KELF_MUSL_LOADER "")
if(KELF_MUSL_GCC)
  kelf_program(static ${KELF_MUSL_GCC} -static -O2 ${KELF_PROBE})
  # musl-gcc's own specs know no -static-pie: link the self-relocating
  # start file and the C library by hand, without an interpreter.  The
  # start files live beside the specs the wrapper names.
  file(STRINGS ${KELF_MUSL_GCC} KELF_SPECS REGEX "-specs")
  string(REGEX REPLACE ".*-specs \"?([^\" ]*)/[^/\" ]*\"?.*" "\\1" KELF_MUSL_LIB "${KELF_SPECS}")
  set(KELF_RCRT1 ${KELF_MUSL_LIB}/rcrt1.o)
  set(KELF_CRTI ${KELF_MUSL_LIB}/crti.o)
  set(KELF_CRTN ${KELF_MUSL_LIB}/crtn.o)
  execute_process(COMMAND ${KELF_MUSL_GCC} -print-file-name=crtbeginS.o
                  OUTPUT_VARIABLE KELF_CRTBEGIN OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${KELF_MUSL_GCC} -print-file-name=crtendS.o
                  OUTPUT_VARIABLE KELF_CRTEND OUTPUT_STRIP_TRAILING_WHITESPACE)
  kelf_program(pie ${KELF_MUSL_GCC} -fPIE -O2 -nostartfiles -Wl,-static -Wl,-pie
               -Wl,--no-dynamic-linker -Wl,-z,text ${KELF_RCRT1} ${KELF_CRTI} ${KELF_CRTBEGIN}
               ${KELF_PROBE} ${KELF_CRTEND} ${KELF_CRTN})
  kelf_program(dynamic ${KELF_MUSL_GCC} -O2 ${KELF_PROBE})
  get_filename_component(KELF_MUSL_LOADER /lib/ld-musl-x86_64.so.1 REALPATH)
  if(NOT EXISTS ${KELF_MUSL_LOADER})
    set(KELF_MUSL_LOADER "")
  endif()
endif()
kelf_program(ia32 ${CMAKE_C_COMPILER} -m32 -ffreestanding -nostdlib -static -fno-pic
             -fno-stack-protector -O2 ${KELF_IA32})

set(KELF_TEXT "/* Generated: the ELF self-tests' programs. */\n\t.section .rodata\n")
foreach(name static pie dynamic ia32 loader)
  set(path "")
  if(name STREQUAL "loader")
    set(path ${KELF_MUSL_LOADER})
  elseif(KELF_MUSL_GCC OR name STREQUAL "ia32")
    set(path ${KELF_DIR}/${name})
  endif()
  string(APPEND KELF_TEXT "\t.balign 16\n\t.globl kelf_${name}, kelf_${name}_end\nkelf_${name}:\n")
  if(path)
    string(APPEND KELF_TEXT "\t.incbin \"${path}\"\n")
  endif()
  string(APPEND KELF_TEXT "kelf_${name}_end:\n")
endforeach()
file(GENERATE OUTPUT ${KELF_ASM} CONTENT "${KELF_TEXT}")
set_source_files_properties(${KELF_ASM} PROPERTIES GENERATED TRUE
  OBJECT_DEPENDS "${KELF_BLOBS};${KELF_MUSL_LOADER}")
list(APPEND KSELFTEST_SOURCES ${KELF_ASM})
