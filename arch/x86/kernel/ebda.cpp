/*
 * The BIOS region below 1 MiB: from the end of conventional memory (or the
 * extended BIOS data area, when it starts lower) up to 1 MiB nothing is
 * handed out, whatever the firmware map says.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <asm/page.h>
#include <asm/x86_init.h>

/* BIOS data area words: conventional memory in KiB, and the real-mode
 * segment of the extended BIOS data area. */
#define BIOS_RAM_SIZE_KB_PTR 0x413
#define BIOS_EBDA_SEGMENT    0x40e

/* Plausible limits of the start of the BIOS region. */
#define BIOS_START_MIN 0x20000U
#define BIOS_START_MAX 0x9f000U

KOVRA_BEGIN_DECLS

/* 0x413 is not 2-aligned: read the word byte by byte. */
static unsigned int bios_word(unsigned long addr)
{
	const volatile unsigned char *p = (const volatile unsigned char *)__va(addr);

	return p[0] | (p[1] << 8);
}

void __init reserve_bios_regions(void)
{
	unsigned int bios_start, ebda_start;

	if (!x86_platform.legacy.reserve_bios_regions)
		return;

	bios_start = bios_word(BIOS_RAM_SIZE_KB_PTR) << 10;
	if (bios_start < BIOS_START_MIN || bios_start > BIOS_START_MAX)
		bios_start = BIOS_START_MAX;

	ebda_start = bios_word(BIOS_EBDA_SEGMENT) << 4;
	if (ebda_start >= BIOS_START_MIN && ebda_start < bios_start)
		bios_start = ebda_start;

	memblock_reserve(bios_start, 0x100000 - bios_start);
}

KOVRA_END_DECLS
