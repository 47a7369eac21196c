# Parsing library: integer parsing, formatted input, option and token
# parsing, escaping and hex dumps, pseudo-random numbers, sorting and the
# exception table.

kovra_host_test(libparse_kstrtox
  TESTS libparse_kstrtox_test.cpp
  KERNEL lib/kstrtox.cpp
  SHIM libparse_uaccess.cpp)
