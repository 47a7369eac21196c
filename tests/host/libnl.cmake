# Netlink attributes: policies, parsing, lookup and building into packet
# buffers (extended at the tail as the packet-buffer layer will).
kovra_host_test(libnl_nlattr
  TESTS libnl_nlattr_test.cpp
  KERNEL lib/nlattr.cpp placeholder/24_socket.cpp lib/string.cpp lib/ctype.cpp
  SHIM nl_env.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)

# A short libFuzzer run over attribute parsing, when clang is at hand (the
# fuzzer runtime comes with clang, not with the project's compiler).
find_program(LIBNL_CLANGXX NAMES clang++)
if(LIBNL_CLANGXX)
  set(LIBNL_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/libnl_fuzz_nlattr.cpp)
  foreach(k lib/nlattr.cpp lib/string.cpp lib/ctype.cpp placeholder/24_socket.cpp)
    list(APPEND LIBNL_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/${k})
  endforeach()
  foreach(s nl_env.cpp bug.cpp strfmt_mem.cpp printk_plain.cpp)
    list(APPEND LIBNL_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shim/${s})
  endforeach()
  file(GLOB LIBNL_FUZZ_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/kovra/*.h)
  set(LIBNL_FUZZ_BIN ${CMAKE_CURRENT_BINARY_DIR}/libnl_fuzz_nlattr)
  add_custom_command(OUTPUT ${LIBNL_FUZZ_BIN}
    COMMAND ${LIBNL_CLANGXX} -std=gnu++20 -g -O1 -fwrapv -fno-strict-aliasing -w
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DKOVRA_HOST -I${CMAKE_SOURCE_DIR}/tests/host/shim/include
            -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include
            -I${CMAKE_BINARY_DIR}/generated
            ${LIBNL_FUZZ_SOURCES} -o ${LIBNL_FUZZ_BIN}
    DEPENDS ${LIBNL_FUZZ_SOURCES} ${LIBNL_FUZZ_HEADERS}
    COMMENT "Building the netlink attribute fuzz target with clang"
    VERBATIM)
  add_custom_target(libnl_fuzz_nlattr_bin ALL DEPENDS ${LIBNL_FUZZ_BIN})
  add_test(NAME fuzz_nlattr
    COMMAND ${LIBNL_FUZZ_BIN} -max_total_time=4 -seed=1 -max_len=256
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_nlattr-)
endif()
