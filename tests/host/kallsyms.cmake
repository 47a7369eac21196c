# The symbol table's reader over a table that the build's own generator
# makes from a small listing (fixtures/make-kallsyms-fixture).
set(KALLSYMS_FIXTURE ${CMAKE_CURRENT_BINARY_DIR}/kallsyms_fixture)
add_custom_command(OUTPUT ${KALLSYMS_FIXTURE}.cpp
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/make-kallsyms-fixture ${KALLSYMS_FIXTURE}.nm
  COMMAND $<TARGET_FILE:kallsyms_tool> table ${KALLSYMS_FIXTURE}.nm ${KALLSYMS_FIXTURE}.cpp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/make-kallsyms-fixture kallsyms_tool
  COMMENT "Generating the symbol-table fixture")

kovra_host_test(kallsyms_table_test
  TESTS kallsyms_table_test.cpp
  KERNEL kernel/kallsyms_table.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp)
if(TARGET kallsyms_table_test)
  target_sources(kallsyms_table_test PRIVATE ${KALLSYMS_FIXTURE}.cpp)
endif()
