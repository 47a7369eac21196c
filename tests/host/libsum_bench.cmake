# Host benchmark (not a test) of CRC-32, CRC-32C and the Internet checksum
# against zlib's crc32, run under callgrind by tools/bench-host.  The
# kernel's sources are built with the image's optimisation and register
# restrictions, so that the figures are those of the kernel's code.
add_executable(libsum_bench libsum_bench.cpp
  ${CMAKE_SOURCE_DIR}/lib/crc32.cpp ${CMAKE_SOURCE_DIR}/arch/x86/lib/csum-partial_64.cpp)
target_include_directories(libsum_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(libsum_bench PRIVATE KOVRA_HOST)
target_compile_options(libsum_bench PRIVATE -std=gnu++20 -O2 -g -fno-strict-aliasing -fwrapv)
set_source_files_properties(${CMAKE_SOURCE_DIR}/lib/crc32.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/lib/csum-partial_64.cpp
  TARGET_DIRECTORY libsum_bench PROPERTIES COMPILE_OPTIONS "-mgeneral-regs-only")
target_link_libraries(libsum_bench PRIVATE z)
