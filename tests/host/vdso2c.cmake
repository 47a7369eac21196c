# The vDSO image tool: the linked images of the build parse with the
# symbols and tables the kernel needs, the generated record says what the
# image holds, and files the kernel could not map are refused.
kovra_host_test(vdso2c_tool
  TESTS vdso2c_test.cpp ${CMAKE_SOURCE_DIR}/tools/vdso2c/vdso2c.cpp)
target_compile_definitions(vdso2c_tool PRIVATE VDSO_IMAGE_DIR="${CMAKE_BINARY_DIR}/generated/vdso")
add_dependencies(vdso2c_tool vdso_images)
