# The ASN.1 BER decoder and the OID registry, against a certificate made
# with openssl (fixtures/asn1_cert.der), over the kernel's formatter.
kovra_host_test(libasn1
  TESTS libasn1_test.cpp
  KERNEL lib/asn1_decoder.cpp lib/oid_registry.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM})
target_compile_definitions(libasn1 PRIVATE KOVRA_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")

# A short libFuzzer run over the decoder and the OID routines, when clang
# is at hand (the fuzzer runtime comes with clang).
find_program(LIBASN1_CLANGXX NAMES clang++)
if(LIBASN1_CLANGXX)
  set(LIBASN1_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/libasn1_fuzz.cpp)
  foreach(k lib/asn1_decoder.cpp lib/oid_registry.cpp ${E820_PRINTK_KERNEL})
    list(APPEND LIBASN1_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/${k})
  endforeach()
  foreach(s ${E820_PRINTK_SHIM})
    list(APPEND LIBASN1_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shim/${s})
  endforeach()
  file(GLOB LIBASN1_FUZZ_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/kovra/*.h)
  set(LIBASN1_FUZZ_BIN ${CMAKE_CURRENT_BINARY_DIR}/libasn1_fuzz)
  add_custom_command(OUTPUT ${LIBASN1_FUZZ_BIN}
    COMMAND ${LIBASN1_CLANGXX} -std=gnu++20 -g -O1 -fwrapv -fno-strict-aliasing -w
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DKOVRA_HOST -I${CMAKE_SOURCE_DIR}/tests/host/shim/include
            -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include
            -I${CMAKE_BINARY_DIR}/generated
            ${LIBASN1_FUZZ_SOURCES} -o ${LIBASN1_FUZZ_BIN}
    DEPENDS ${LIBASN1_FUZZ_SOURCES} ${LIBASN1_FUZZ_HEADERS}
    COMMENT "Building the ASN.1 fuzz target with clang"
    VERBATIM)
  add_custom_target(libasn1_fuzz_bin ALL DEPENDS ${LIBASN1_FUZZ_BIN})
  add_test(NAME fuzz_asn1
    COMMAND ${LIBASN1_FUZZ_BIN} -max_total_time=4 -seed=1 -max_len=512
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_asn1-
            -seed_inputs=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/asn1_cert.der)
endif()
