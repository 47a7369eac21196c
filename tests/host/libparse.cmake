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
