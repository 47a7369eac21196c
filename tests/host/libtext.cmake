# The text search framework, with a naive algorithm registered by the test
# and module references and loading stood in.
kovra_host_test(libtext
  TESTS libtext_test.cpp
  KERNEL lib/textsearch.cpp lib/list_debug.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp)
