/* The 32-bit a.out executable format: the file header and the four
 * layouts its magic selects. */
#ifndef UAPI_KOVRA_A_OUT_H
#define UAPI_KOVRA_A_OUT_H

#include <kovra/types.h>

/* The header: 32 little-endian bytes at the start of the file. */
struct exec {
	u32 a_info;	/* magic (bits 0-15), machine (16-23), flags (24-31) */
	u32 a_text;
	u32 a_data;
	u32 a_bss;
	u32 a_syms;
	u32 a_entry;
	u32 a_trsize;	/* relocations: a loadable image has none */
	u32 a_drsize;
};

#define OMAGIC	0407	/* text and data contiguous, text at 0 */
#define NMAGIC	0410	/* data on the page after the text */
#define ZMAGIC	0413	/* text at file offset 1024, demand-paged */
#define QMAGIC	0314	/* the header is the start of the text, at 4096 */

#define N_MAGIC(x)	((x).a_info & 0xffff)
#define N_FLAGS(x)	(((x).a_info >> 24) & 0xff)

#define N_TXTADDR(x)	(N_MAGIC(x) == QMAGIC ? 4096u : 0u)
#define N_TXTOFF(x)	(N_MAGIC(x) == ZMAGIC ? 1024u : N_MAGIC(x) == QMAGIC ? 0u : 32u)
#define N_DATADDR(x)	(N_MAGIC(x) == OMAGIC ? N_TXTADDR(x) + (x).a_text : \
			 N_TXTADDR(x) + (((x).a_text + 4095u) & ~4095u))
#define N_BSSADDR(x)	(N_DATADDR(x) + (x).a_data)

#endif
