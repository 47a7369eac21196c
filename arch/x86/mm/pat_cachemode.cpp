/*
 * Cache modes and the entry bits that select them.
 *
 * The three caching bits of an entry pick one of the eight slots of the
 * page attribute table; what each slot means is whatever the PAT register
 * holds.  These tables translate between the modes the kernel asks for and
 * the bits that give them, in both directions, and are rebuilt from the
 * register's value once at start-up.  Until then they hold the meaning of
 * PWT and PCD alone, with every mode the processor cannot give falling
 * back to uncached-minus.
 */
#define pr_fmt(fmt) "x86/PAT: " fmt

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/pat.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>

KOVRA_BEGIN_DECLS

u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM] = {
	[_PAGE_CACHE_MODE_WB] = 0,
	[_PAGE_CACHE_MODE_WC] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_UC_MINUS] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_UC] = _PAGE_PCD | _PAGE_PWT,
	[_PAGE_CACHE_MODE_WT] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_WP] = _PAGE_PCD,
	[6] = 0,
	[7] = 0,
};

u8 __pte2cachemode_tbl[8] = {
	[0] = _PAGE_CACHE_MODE_WB,
	[1] = _PAGE_CACHE_MODE_UC_MINUS,
	[2] = _PAGE_CACHE_MODE_UC_MINUS,
	[3] = _PAGE_CACHE_MODE_UC,
	[4] = _PAGE_CACHE_MODE_WB,
	[5] = _PAGE_CACHE_MODE_UC_MINUS,
	[6] = _PAGE_CACHE_MODE_UC_MINUS,
	[7] = _PAGE_CACHE_MODE_UC,
};

/* The entry bits that select PAT slot `entry`: index bit 0 is PWT, bit 1
 * PCD, bit 2 the PAT bit. */
static u16 pat_slot_bits(unsigned int entry)
{
	return ((entry & 1) ? _PAGE_PWT : 0) | ((entry & 2) ? _PAGE_PCD : 0) |
	       ((entry & 4) ? _PAGE_PAT : 0);
}

void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache)
{
	/* Entries without caching bits are write-back by definition. */
	BUG_ON(!entry && cache != _PAGE_CACHE_MODE_WB);
	BUG_ON(entry >= 8 || (unsigned int)cache >= _PAGE_CACHE_MODE_NUM);

	__cachemode2pte_tbl[cache] = pat_slot_bits(entry);
	__pte2cachemode_tbl[entry] = cache;
}

const char *cattr_name(enum page_cache_mode pcm)
{
	switch (pcm) {
	case _PAGE_CACHE_MODE_UC:
		return "uncached";
	case _PAGE_CACHE_MODE_UC_MINUS:
		return "uncached-minus";
	case _PAGE_CACHE_MODE_WB:
		return "write-back";
	case _PAGE_CACHE_MODE_WC:
		return "write-combining";
	case _PAGE_CACHE_MODE_WT:
		return "write-through";
	case _PAGE_CACHE_MODE_WP:
		return "write-protected";
	default:
		return "broken";
	}
}

/* The mode of one PAT memory type (reserved types 2 and 3 count as WB) and
 * its four-character name. */
static const struct {
	enum page_cache_mode mode;
	char name[5];
} pat_types[8] = {
	{ _PAGE_CACHE_MODE_UC, "UC  " },
	{ _PAGE_CACHE_MODE_WC, "WC  " },
	{ _PAGE_CACHE_MODE_WB, "WB  " },
	{ _PAGE_CACHE_MODE_WB, "WB  " },
	{ _PAGE_CACHE_MODE_WT, "WT  " },
	{ _PAGE_CACHE_MODE_WP, "WP  " },
	{ _PAGE_CACHE_MODE_WB, "WB  " },
	{ _PAGE_CACHE_MODE_UC_MINUS, "UC- " },
};

/*
 * Rebuild both tables from a PAT register value.  Slots are visited from 7
 * down to 0, so a mode held by several slots ends with the bits of its
 * lowest one, and a mode held by none keeps the bits it had.
 */
void __init_cache_modes(u64 pat)
{
	char pat_msg[33];

	pat_msg[32] = '\0';
	for (int i = 7; i >= 0; i--) {
		unsigned int type = (pat >> (i * 8)) & 7;

		update_cache_mode_entry(i, pat_types[type].mode);
		memcpy(pat_msg + 4 * i, pat_types[type].name, 4);
	}
	pr_info("Configuration [0-7]: %s\n", pat_msg);
}

/* Protections ORed with the bits of a mode; bits already there stay, as a
 * caller passing a cached protection expects. */
pgprot_t pgprot_writecombine(pgprot_t prot)
{
	return __pgprot(pgprot_val(prot) | cachemode2protval(_PAGE_CACHE_MODE_WC));
}
EXPORT_SYMBOL(pgprot_writecombine);

pgprot_t pgprot_writethrough(pgprot_t prot)
{
	return __pgprot(pgprot_val(prot) | cachemode2protval(_PAGE_CACHE_MODE_WT));
}
EXPORT_SYMBOL(pgprot_writethrough);

KOVRA_END_DECLS
