# Parsing library: integer parsing, formatted input, option and token
# parsing, escaping and hex dumps, pseudo-random numbers, sorting and the
# exception table.

kovra_host_test(libparse_kstrtox
  TESTS libparse_kstrtox_test.cpp
  KERNEL lib/kstrtox.cpp
  SHIM libparse_uaccess.cpp)

kovra_host_test(libparse_sscanf
  TESTS libparse_sscanf_test.cpp libparse_cmdline_test.cpp
  KERNEL lib/sscanf.cpp lib/kstrtox.cpp lib/cmdline.cpp lib/ctype.cpp lib/string.cpp
  SHIM libparse_uaccess.cpp strfmt_mem.cpp bug.cpp)

kovra_host_test(libparse_parser
  TESTS libparse_parser_test.cpp
  KERNEL lib/parser.cpp lib/glob.cpp lib/argv_split.cpp lib/kstrtox.cpp lib/sscanf.cpp
         lib/ctype.cpp lib/string.cpp
  SHIM alloc.cpp libparse_uaccess.cpp strfmt_mem.cpp bug.cpp)

# The formatted output engine, for the units that format or print, with
# the stand-ins its pointer extensions need.
set(LIBPARSE_FMT_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/string.cpp lib/ctype.cpp)
set(LIBPARSE_FMT_SHIM printk_capture.cpp strfmt_mem.cpp strfmt_pointer_env.cpp strfmt_current.cpp
    alloc.cpp bug.cpp)

kovra_host_test(libparse_strhelp
  TESTS libparse_strhelp_test.cpp
  KERNEL lib/string_helpers.cpp lib/hexdump.cpp ${LIBPARSE_FMT_KERNEL}
  SHIM ${LIBPARSE_FMT_SHIM})

kovra_host_test(libparse_random
  TESTS libparse_random_test.cpp
  KERNEL lib/random32.cpp lib/uuid.cpp lib/hexdump.cpp lib/find_bit.cpp lib/string_helpers.cpp
         ${LIBPARSE_FMT_KERNEL}
  SHIM libparse_random.cpp strfmt_vfs.cpp ${LIBPARSE_FMT_SHIM})

kovra_host_test(libparse_misc
  TESTS libparse_misc_test.cpp
  KERNEL lib/ucs2_string.cpp lib/net_utils.cpp lib/bcd.cpp lib/hexdump.cpp placeholder/33_devices.cpp
         lib/string_helpers.cpp ${LIBPARSE_FMT_KERNEL}
  SHIM strfmt_vfs.cpp ${LIBPARSE_FMT_SHIM})

kovra_host_test(libparse_sort
  TESTS libparse_sort_test.cpp
  KERNEL lib/sort.cpp lib/bsearch.cpp lib/extable.cpp)

# A short libFuzzer run over the text parsers and the command-line passes
# of start-up, when clang is at hand (the
# fuzzer runtime comes with clang, not with the project's compiler).
find_program(LIBPARSE_CLANGXX NAMES clang++)
if(LIBPARSE_CLANGXX)
  set(LIBPARSE_FUZZ_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/libparse_fuzz_parsers.cpp)
  foreach(k lib/kstrtox.cpp lib/sscanf.cpp lib/cmdline.cpp lib/parser.cpp lib/glob.cpp
            lib/argv_split.cpp lib/string_helpers.cpp kernel/params.cpp init/bootargs.cpp
            ${LIBPARSE_FMT_KERNEL})
    list(APPEND LIBPARSE_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/${k})
  endforeach()
  foreach(s libparse_uaccess.cpp strfmt_vfs.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
            strfmt_current.cpp alloc.cpp bug.cpp printk_capture.cpp params_host.cpp)
    list(APPEND LIBPARSE_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shim/${s})
  endforeach()
  file(GLOB LIBPARSE_FUZZ_HEADERS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/include/kovra/*.h ${CMAKE_SOURCE_DIR}/lib/*.h)
  set(LIBPARSE_FUZZ_BIN ${CMAKE_CURRENT_BINARY_DIR}/libparse_fuzz_parsers)
  add_custom_command(OUTPUT ${LIBPARSE_FUZZ_BIN}
    COMMAND ${LIBPARSE_CLANGXX} -std=gnu++20 -g -O1 -fwrapv -fno-strict-aliasing -w
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DKOVRA_HOST -I${CMAKE_SOURCE_DIR}/tests/host/shim/include
            -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include
            -I${CMAKE_BINARY_DIR}/generated
            ${LIBPARSE_FUZZ_SOURCES} -o ${LIBPARSE_FUZZ_BIN}
    DEPENDS ${LIBPARSE_FUZZ_SOURCES} ${LIBPARSE_FUZZ_HEADERS}
    COMMENT "Building the parser fuzz target with clang"
    VERBATIM)
  add_custom_target(libparse_fuzz_parsers_bin ALL DEPENDS ${LIBPARSE_FUZZ_BIN})
  add_test(NAME fuzz_parsers
    COMMAND ${LIBPARSE_FUZZ_BIN} -max_total_time=4 -seed=1 -max_len=512
            -dict=${CMAKE_CURRENT_SOURCE_DIR}/libparse_fuzz.dict
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_parsers-)
endif()
