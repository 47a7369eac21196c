# The ASN.1 BER decoder and the OID registry, against a certificate made
# with openssl (fixtures/asn1_cert.der), over the kernel's formatter.
kovra_host_test(libasn1
  TESTS libasn1_test.cpp
  KERNEL lib/asn1_decoder.cpp lib/oid_registry.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM})
target_compile_definitions(libasn1 PRIVATE KOVRA_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")

# A short libFuzzer run over the decoder and the OID routines.
kovra_host_fuzz(libasn1_fuzz TEST fuzz_asn1
  FUZZER libasn1_fuzz.cpp
  KERNEL lib/asn1_decoder.cpp lib/oid_registry.cpp ${E820_PRINTK_KERNEL}
  SHIM ${E820_PRINTK_SHIM}
  ARGS -max_total_time=4 -seed=1 -max_len=512
       -seed_inputs=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/asn1_cert.der)
