# The system-call tables as the generator builds them from the table file.
kovra_host_test(syscall_table_test
  TESTS syscall_table_test.cpp)
if(TARGET syscall_table_test)
  target_compile_definitions(syscall_table_test PRIVATE
    KOVRA_SRC="${CMAKE_SOURCE_DIR}" KOVRA_BIN="${CMAKE_CURRENT_BINARY_DIR}")
endif()
