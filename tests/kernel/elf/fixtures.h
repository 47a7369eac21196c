/* The programs the ELF loader's self-tests execute, embedded in the test
 * image (see fixtures.cmake); an empty blob is a program that could not be
 * built here. */
#ifndef TESTS_KERNEL_ELF_FIXTURES_H
#define TESTS_KERNEL_ELF_FIXTURES_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
extern const u8 kelf_static[], kelf_static_end[];	/* musl, -static */
extern const u8 kelf_pie[], kelf_pie_end[];		/* musl, -static-pie */
extern const u8 kelf_dynamic[], kelf_dynamic_end[];	/* musl, through its loader */
extern const u8 kelf_loader[], kelf_loader_end[];	/* musl's loader */
extern const u8 kelf_ia32[], kelf_ia32_end[];		/* freestanding, -m32 */
KOVRA_END_DECLS

#endif
