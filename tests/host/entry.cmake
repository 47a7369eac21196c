# Exception-table fix-ups of the fault path.
kovra_host_test(entry_extable_test
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/entry_extable_test.cpp
  KERNEL arch/x86/mm/extable.cpp lib/extable.cpp lib/sort.cpp
  SHIM entry_env.cpp bug.cpp)
