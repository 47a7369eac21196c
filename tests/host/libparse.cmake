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
  KERNEL lib/ucs2_string.cpp lib/net_utils.cpp lib/bcd.cpp lib/hexdump.cpp
         lib/string_helpers.cpp ${LIBPARSE_FMT_KERNEL}
  SHIM strfmt_vfs.cpp ${LIBPARSE_FMT_SHIM})

kovra_host_test(libparse_sort
  TESTS libparse_sort_test.cpp
  KERNEL lib/sort.cpp lib/bsearch.cpp lib/extable.cpp)

# A short libFuzzer run over the text parsers and the command-line passes
# of start-up.
kovra_host_fuzz(libparse_fuzz_parsers TEST fuzz_parsers
  FUZZER libparse_fuzz_parsers.cpp
  KERNEL lib/kstrtox.cpp lib/sscanf.cpp lib/cmdline.cpp lib/parser.cpp lib/glob.cpp
         lib/argv_split.cpp lib/string_helpers.cpp kernel/params.cpp init/bootargs.cpp
         ${LIBPARSE_FMT_KERNEL}
  SHIM libparse_uaccess.cpp strfmt_vfs.cpp strfmt_mem.cpp strfmt_pointer_env.cpp
       strfmt_current.cpp alloc.cpp bug.cpp printk_capture.cpp params_host.cpp
  ARGS -max_total_time=4 -seed=1 -max_len=512
       -dict=${CMAKE_CURRENT_SOURCE_DIR}/libparse_fuzz.dict)
