# The decoding libraries behind the decompressor front ends (lib/decompress*),
# compiled from Debian's source packages with the image's code generation:
# zlib without its standard-library parts (Z_SOLO, with prefixed names),
# liblzma's decoders without threads, minilzo from lzo2, lz4's block
# decoder and bzip2 without stdio.  tools/fetch-deps unpacks the sources
# at their pinned versions (tools/setup runs it, and so does the configure).
set(KOVRA_DEPS_DIR ${CMAKE_SOURCE_DIR}/deps CACHE PATH "Unpacked sources of the decoding libraries")
set(DEPS_SRC ${KOVRA_DEPS_DIR})
# It does nothing when every package is unpacked at its pinned version.
execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/tools/fetch-deps ${DEPS_SRC} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "The decoding libraries' sources are missing: run tools/setup")
endif()

set(LZMA_SRC ${DEPS_SRC}/xz-utils/src/liblzma)
set(DEPS_SOURCES
  ${DEPS_SRC}/zlib/inflate.c ${DEPS_SRC}/zlib/inftrees.c ${DEPS_SRC}/zlib/inffast.c ${DEPS_SRC}/zlib/zutil.c
  ${DEPS_SRC}/zlib/adler32.c ${DEPS_SRC}/zlib/crc32.c
  ${DEPS_SRC}/lzo2/minilzo/minilzo.c
  ${DEPS_SRC}/lz4/lib/lz4.c
  ${DEPS_SRC}/bzip2/bzlib.c ${DEPS_SRC}/bzip2/decompress.c ${DEPS_SRC}/bzip2/huffman.c ${DEPS_SRC}/bzip2/randtable.c
  ${DEPS_SRC}/bzip2/crctable.c ${DEPS_SRC}/bzip2/blocksort.c ${DEPS_SRC}/bzip2/compress.c)
foreach(f common/common.c common/alone_decoder.c common/block_decoder.c
          common/block_header_decoder.c common/block_util.c common/filter_common.c
          common/filter_decoder.c common/filter_flags_decoder.c common/index.c
          common/index_hash.c common/stream_decoder.c common/stream_flags_common.c
          common/stream_flags_decoder.c common/vli_decoder.c common/vli_size.c
          common/easy_preset.c check/check.c check/crc32_fast.c check/crc32_table.c
          check/crc64_fast.c check/crc64_table.c check/sha256.c lz/lz_decoder.c
          lzma/lzma_decoder.c lzma/lzma2_decoder.c lzma/lzma_encoder_presets.c
          delta/delta_common.c delta/delta_decoder.c simple/simple_coder.c
          simple/simple_decoder.c simple/x86.c simple/arm.c simple/armthumb.c
          simple/arm64.c simple/ia64.c simple/powerpc.c simple/sparc.c)
  list(APPEND DEPS_SOURCES ${LZMA_SRC}/${f})
endforeach()

# The image's code generation for C; the libraries' own warnings are theirs.
set(KERNEL_C_FLAGS
  -std=gnu11 -O2 -ffreestanding -mno-red-zone -mgeneral-regs-only -mcmodel=kernel
  -fno-pie -fno-pic -fno-omit-frame-pointer -fstack-protector-strong
  -fno-strict-aliasing -fwrapv -fno-common -fcf-protection=none
  -fno-delete-null-pointer-checks -fno-asynchronous-unwind-tables -fno-unwind-tables -w)
add_library(kernel_deps OBJECT ${DEPS_SOURCES})
target_compile_options(kernel_deps PRIVATE ${KERNEL_C_FLAGS})
# Allocations go to the front ends' glue (lib/decompress_glue.cpp).
target_compile_definitions(kernel_deps PRIVATE
  NDEBUG Z_SOLO Z_PREFIX BZ_NO_STDIO HAVE_CONFIG_H
  LZ4_FREESTANDING=1 LZ4_memcpy=__builtin_memcpy LZ4_memmove=__builtin_memmove
  LZ4_memset=__builtin_memset
  malloc=decompress_lib_malloc calloc=decompress_lib_calloc free=decompress_lib_free)
target_include_directories(kernel_deps PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/deps ${DEPS_SRC}/lzo2/include/lzo
  ${LZMA_SRC}/api ${LZMA_SRC}/common ${LZMA_SRC}/check ${LZMA_SRC}/lz ${LZMA_SRC}/lzma ${LZMA_SRC}/rangecoder ${LZMA_SRC}/delta ${LZMA_SRC}/simple
  ${DEPS_SRC}/xz-utils/src/common)

# The front ends see the libraries' interfaces as the image builds them.
set(DEPS_FRONT_INCLUDES ${DEPS_SRC}/zlib ${LZMA_SRC}/api ${DEPS_SRC}/lzo2/include ${DEPS_SRC}/lz4/lib ${DEPS_SRC}/bzip2)
set(DEPS_FRONT_DEFINITIONS Z_SOLO Z_PREFIX BZ_NO_STDIO)
