/* Page-table entries of the four-level tables and their attribute bits. */
#ifndef ASM_X86_PGTABLE_TYPES_H
#define ASM_X86_PGTABLE_TYPES_H

#include <kovra/types.h>

typedef u64 pteval_t;
typedef u64 pmdval_t;
typedef u64 pudval_t;
typedef u64 pgdval_t;
typedef u64 pgprotval_t;

typedef struct { pteval_t pte; } pte_t;
typedef struct { pmdval_t pmd; } pmd_t;
typedef struct { pudval_t pud; } pud_t;
typedef struct { pgdval_t pgd; } pgd_t;
typedef struct { pgprotval_t pgprot; } pgprot_t;

#define __pgprot(x)	((pgprot_t){ (x) })
#define pgprot_val(x)	((x).pgprot)

#define _PAGE_PRESENT	(1UL << 0)
#define _PAGE_RW	(1UL << 1)
#define _PAGE_USER	(1UL << 2)
#define _PAGE_PWT	(1UL << 3)
#define _PAGE_PCD	(1UL << 4)
#define _PAGE_ACCESSED	(1UL << 5)
#define _PAGE_DIRTY	(1UL << 6)
#define _PAGE_PSE	(1UL << 7)
#define _PAGE_GLOBAL	(1UL << 8)
#define _PAGE_NX	(1UL << 63)

/* Physical frame bits of an entry (46-bit physical addresses). */
#define PTE_PFN_MASK	0x00003ffffffff000UL

/* Kernel data: present, writable, global, never executed. */
#define __PAGE_KERNEL	(_PAGE_PRESENT | _PAGE_RW | _PAGE_DIRTY | _PAGE_ACCESSED | \
			 _PAGE_GLOBAL | _PAGE_NX)
#define PAGE_KERNEL	__pgprot(__PAGE_KERNEL)

/*
 * Caching modes of a mapping.  Which entry bits select a mode depends on
 * how the page attribute table is programmed; the two tables below
 * translate in both directions and are filled once at start-up.
 */
enum page_cache_mode {
	_PAGE_CACHE_MODE_WB = 0,	/* write-back */
	_PAGE_CACHE_MODE_WC = 1,	/* write-combining */
	_PAGE_CACHE_MODE_UC_MINUS = 2,	/* uncached, a WC range register may override */
	_PAGE_CACHE_MODE_UC = 3,	/* strongly uncached */
	_PAGE_CACHE_MODE_WT = 4,	/* write-through */
	_PAGE_CACHE_MODE_WP = 5,	/* write-protected */
	_PAGE_CACHE_MODE_NUM = 8
};

/* The three caching bits of a 4 KiB entry: PWT, PCD and PAT (bit 7, which
 * in a 2 MiB or 1 GiB leaf is the leaf bit; their PAT bit is bit 12). */
#define _PAGE_CACHE_MASK	(_PAGE_PWT | _PAGE_PCD | (1UL << 7))
static_assert(_PAGE_CACHE_MASK == 0x98);

KOVRA_BEGIN_DECLS

/* Entry bits per mode, and mode per PAT slot (PAT ? 4 : 0) + (PCD ? 2 : 0)
 * + (PWT ? 1 : 0). */
extern u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM];
extern u8 __pte2cachemode_tbl[8];

static inline unsigned int __pte2cm_idx(unsigned long bits)
{
	return ((bits >> 5) & 4) | ((bits >> 3) & 2) | ((bits >> 3) & 1);
}

/* Write-back is the no-bits mode whatever the table says. */
static inline unsigned long cachemode2protval(enum page_cache_mode pcm)
{
	if (__builtin_expect(pcm == _PAGE_CACHE_MODE_WB, 1))
		return 0;
	return __cachemode2pte_tbl[pcm];
}

static inline pgprot_t cachemode2pgprot(enum page_cache_mode pcm)
{
	return __pgprot(cachemode2protval(pcm));
}

/* The mode that the caching bits of a 4 KiB protection select. */
static inline enum page_cache_mode pgprot2cachemode(pgprot_t pgprot)
{
	unsigned long masked = pgprot_val(pgprot) & _PAGE_CACHE_MASK;

	if (__builtin_expect(masked == 0, 1))
		return _PAGE_CACHE_MODE_WB;
	return (enum page_cache_mode)__pte2cachemode_tbl[__pte2cm_idx(masked)];
}

KOVRA_END_DECLS

#endif
