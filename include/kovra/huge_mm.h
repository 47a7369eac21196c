/* Transparent huge pages: 2 MiB anonymous (and shared-memory) pages mapped
 * by one pmd entry, the policy that decides where they are used, and the
 * operations that keep, split or move such entries. */
#ifndef KOVRA_HUGE_MM_H
#define KOVRA_HUGE_MM_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <kovra/spinlock_types.h>
#include <kovra/khugepaged.h>

struct page;
struct mm_struct;
struct mmu_gather;
struct vm_area_struct;
struct fault_env;
struct file;
struct list_head;
struct shrinker;
struct shrink_control;

/* One transparent huge page: an order-9 compound page of 512 base pages. */
#define HPAGE_PMD_SHIFT		PMD_SHIFT
#define HPAGE_PMD_SIZE		PMD_SIZE
#define HPAGE_PMD_MASK		(~(HPAGE_PMD_SIZE - 1))
#define HPAGE_PMD_ORDER		(HPAGE_PMD_SHIFT - PAGE_SHIFT)
#define HPAGE_PMD_NR		((int)(PMD_SIZE / PAGE_SIZE))

/* Bits of transparent_hugepage_flags. */
enum transparent_hugepage_flag {
	TRANSPARENT_HUGEPAGE_FLAG = 0,			/* enabled "always" */
	TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG = 1,		/* enabled "madvise" */
	TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG = 2,	/* defrag "always" */
	TRANSPARENT_HUGEPAGE_DEFRAG_KSWAPD_FLAG = 3,	/* defrag "defer" */
	TRANSPARENT_HUGEPAGE_DEFRAG_REQ_MADV_FLAG = 4,	/* defrag "madvise" */
	TRANSPARENT_HUGEPAGE_DEFRAG_KHUGEPAGED_FLAG = 5,
	TRANSPARENT_HUGEPAGE_USE_ZERO_PAGE_FLAG = 6,
};

/* enabled "madvise", defrag "madvise", collapse defrag and the zero page on. */
#define TRANSPARENT_HUGEPAGE_FLAGS_INIT	0x72UL

/* Address-space flag: the address space holds its one reference on the
 * huge zero page. */
#define MM_HUGE_ZERO_REF	23

/* What a change of protection keeps of a huge entry: the frame and the
 * caching, accessed, dirty, huge, special and soft-dirty bits. */
#define HPAGE_PMD_CHG_MASK	0x3ffffffffaf8UL

/* A device frame handed to vmf_insert_pfn_pmd carries its kind in the
 * top bits: device memory (PFN_DEV) with page descriptors (PFN_MAP). */
#define PFN_FLAGS_MASK		(0xfUL << 60)
#define PFN_MAP			(1UL << 60)
#define PFN_DEV			(1UL << 61)

/* Below this much RAM (in pages) huge pages start switched off. */
#define THP_MIN_RAM_PAGES	0x20000UL

KOVRA_BEGIN_DECLS

extern unsigned long transparent_hugepage_flags;

/* ------------------------------------------------------------ policy */

/* Whether the processor can map 2 MiB pages. */
bool has_transparent_hugepage(void);
/* Whether faults in the area should try a transparent huge page. */
bool transparent_hugepage_enabled(struct vm_area_struct *vma);
/* Whether the enabled bits and the area's advice ask for huge pages
 * (without the temporary-stack test). */
bool transparent_hugepage_wanted(struct vm_area_struct *vma);
/* An exec stack still being set up. */
bool is_vma_temporary_stack(struct vm_area_struct *vma);
/* The allocation mask of a huge page allocated at fault time. */
gfp_t alloc_hugepage_direct_gfpmask(struct vm_area_struct *vma);
/* File systems' placement of a mapping. */
unsigned long thp_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				    unsigned long pgoff, unsigned long flags);

/* The policy files' parsers, on a flags word: the byte count or -EINVAL. */
ssize_t triple_flag_store_word(unsigned long *word, const char *buf, size_t count,
			       int enabled, int deferred, int req_madv);
ssize_t single_flag_store_word(unsigned long *word, const char *buf, size_t count, int flag);
/* The texts of "enabled" and "defrag" for a flags word: their length. */
ssize_t enabled_show_word(unsigned long word, char *buf);
ssize_t defrag_show_word(unsigned long word, char *buf);

/* An area of a file on direct-access storage: its huge entries map no
 * page of the page cache. */
bool vma_is_dax(struct vm_area_struct *vma);

/* ------------------------------------------------ the huge zero page */

/* The huge zero page, or null before its first use. */
extern struct page *huge_zero_page;
bool is_huge_zero_page(struct page *page);
bool is_huge_zero_pmd(pmd_t pmd);
/* The huge zero page with the address space's reference taken, or null. */
struct page *mm_get_huge_zero_page(struct mm_struct *mm);
/* Drops the address space's reference at its teardown. */
void mm_put_huge_zero_page(struct mm_struct *mm);
/* Installs the zero page under an empty pmd; the pmd lock held. */
bool set_huge_zero_page(struct page *pgtable, struct mm_struct *mm, struct vm_area_struct *vma,
			unsigned long haddr, pmd_t *pmd, struct page *zero_page);
/* The references now held on the huge zero page (0 when it is gone). */
int huge_zero_page_refs(void);
extern struct shrinker huge_zero_page_shrinker;

/* ------------------------------------------------ transhuge pages */

/* Makes a new compound page a transparent huge page. */
void prep_transhuge_page(struct page *page);
/* The destructor of a transparent huge page. */
void free_transhuge_page(struct page *page);

/* ------------------------------------------------------------ faults */

int do_huge_pmd_anonymous_page(struct fault_env *fe);
int do_huge_pmd_wp_page(struct fault_env *fe, pmd_t orig_pmd);
int do_huge_pmd_numa_page(struct fault_env *fe, pmd_t orig_pmd);
void huge_pmd_set_accessed(struct fault_env *fe, pmd_t orig_pmd);
/* Maps a huge page-cache page with one pmd. */
int do_set_pmd(struct fault_env *fe, struct page *page);
pmd_t maybe_pmd_mkwrite(pmd_t pmd, struct vm_area_struct *vma);
/* A huge entry mapping the page with the protection. */
pmd_t mk_huge_pmd(struct page *page, pgprot_t prot);
/* The entry with the protection bits of newprot. */
static inline pmd_t pmd_modify(pmd_t pmd, pgprot_t newprot)
{
	return (pmd_t){ (pmd.pmd & HPAGE_PMD_CHG_MASK) | (pgprot_val(newprot) & ~HPAGE_PMD_CHG_MASK) };
}

/* ------------------------------------------------ operations on entries */

/* The pmd lock, held, when the entry is huge; else null. */
spinlock_t *__pmd_trans_huge_lock(pmd_t *pmd, struct vm_area_struct *vma);
void touch_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd, unsigned int flags);
/* 0 when copied, -ENOMEM, or -EAGAIN to copy the page table instead. */
int copy_huge_pmd(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd,
		  pmd_t *src_pmd, unsigned long addr, struct vm_area_struct *vma);
/* 1 when it removed the huge pmd. */
int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
		 unsigned long addr);
/* True when the entry moved; *need_flush asks the caller to flush once. */
bool move_huge_pmd(struct vm_area_struct *vma, unsigned long old_addr, unsigned long new_addr,
		   unsigned long old_end, pmd_t *old_pmd, pmd_t *new_pmd, bool *need_flush);
/* New rights for a huge entry covering a whole 2 MiB step: 512 when
 * changed, 1 when left alone for a NUMA scan, 0 when not huge. */
int change_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
		    pgprot_t newprot, int prot_numa);
/* Lazy freeing of a huge pmd: 1 when the entry was handled. */
int madvise_free_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
			  unsigned long addr, unsigned long next);
/* Under the pmd lock. */
struct page *follow_trans_huge_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
				   unsigned int flags);
struct page *follow_devmap_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
			       unsigned int flags);
int vmf_insert_pfn_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
		       unsigned long pfn, bool write);
/* Splits transparent huge pages that straddle an area's new boundaries. */
void vma_adjust_trans_huge(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			   long adjust_next);
/* The most mappings of any base page; *total receives all of them. */
int page_trans_huge_mapcount(struct page *page, int *total);
/* All mappings of a (huge) page. */
int total_mapcount(struct page *page);

/* ------------------------------------------------------------ splitting */

void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address,
		      bool freeze, struct page *page);
/* Splits the entry only when it looks huge (transparent or device). */
static inline void split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address)
{
	pmdval_t v = __atomic_load_n(&pmd->pmd, __ATOMIC_RELAXED);

	if (v & (_PAGE_PSE | _PAGE_DEVMAP))
		__split_huge_pmd(vma, pmd, address, false, nullptr);
}
void split_huge_pmd_address(struct vm_area_struct *vma, unsigned long address, bool freeze,
			    struct page *page);
/* Splits a locked transparent huge page into base pages: 0 or -EBUSY. */
int split_huge_page_to_list(struct page *page, struct list_head *list);
int split_huge_page(struct page *page);
/* Queues a partly unmapped huge page for splitting later. */
void deferred_split_huge_page(struct page *page);
unsigned long deferred_split_count(struct shrinker *shrink, struct shrink_control *sc);
unsigned long deferred_split_scan(struct shrinker *shrink, struct shrink_control *sc);
extern struct shrinker deferred_split_shrinker;
/* The debugfs split_huge_pages write: 1 splits every huge page. */
int split_huge_pages_set(void *data, u64 val);

KOVRA_END_DECLS

#endif
