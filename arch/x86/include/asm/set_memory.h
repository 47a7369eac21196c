/*
 * Changing the protection and caching of kernel memory after boot, and the
 * look-ups of the kernel page tables that go with it.  Every mapping of the
 * frames concerned (the direct map, the image mapping) follows the change,
 * and TLBs and caches are flushed before a call returns.
 */
#ifndef ASM_X86_SET_MEMORY_H
#define ASM_X86_SET_MEMORY_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>

struct page;
struct seq_file;

/* Flags of a request (cpa_data.flags, and the in_flag of
 * change_page_attr_set_clr for the two array forms). */
#define CPA_FLUSH_NEEDED	1	/* an entry changed: TLBs must be flushed */
#define CPA_ADDR_ARRAY		2	/* vaddr is an array of page addresses */
#define CPA_PAGE_ARRAY		4	/* pages is an array of page descriptors */

/* One attribute change while it is carried out.  numpages is the size of
 * the request on entry and the size of the current step while it runs. */
struct cpa_data {
	unsigned long *vaddr;
	pgd_t *pgd;
	pgprot_t mask_set;
	pgprot_t mask_clr;
	unsigned long numpages;
	int flags;
	unsigned long pfn;
	unsigned force_split : 1;
	int curpage;
	struct page **pages;
};

KOVRA_BEGIN_DECLS

/* Set once kernel text and read-only data have been sealed. */
extern int kernel_set_to_readonly;

__must_check int change_page_attr_set_clr(unsigned long *addr, int numpages, pgprot_t mask_set,
					  pgprot_t mask_clr, int force_split, int in_flag,
					  struct page **pages);
__must_check int change_page_attr_set(unsigned long *addr, int numpages, pgprot_t mask, int array);
__must_check int change_page_attr_clear(unsigned long *addr, int numpages, pgprot_t mask, int array);
__must_check int cpa_set_pages_array(struct page **pages, int numpages, pgprot_t mask);
__must_check int cpa_clear_pages_array(struct page **pages, int numpages, pgprot_t mask);
__must_check int __change_page_attr_set_clr(struct cpa_data *cpa, int checkalias);

/* The bits that must stay clear in a new protection of the page at
 * address, whose frame is pfn. */
pgprotval_t static_protections(pgprotval_t prot, unsigned long address, unsigned long pfn);

__must_check int _set_memory_uc(unsigned long addr, int numpages);
__must_check int _set_memory_wc(unsigned long addr, int numpages);
__must_check int _set_memory_wt(unsigned long addr, int numpages);
__must_check int _set_memory_wb(unsigned long addr, int numpages);
__must_check int set_memory_uc(unsigned long addr, int numpages);
__must_check int set_memory_wc(unsigned long addr, int numpages);
__must_check int set_memory_wt(unsigned long addr, int numpages);
__must_check int set_memory_wb(unsigned long addr, int numpages);
__must_check int set_memory_x(unsigned long addr, int numpages);
__must_check int set_memory_nx(unsigned long addr, int numpages);
__must_check int set_memory_ro(unsigned long addr, int numpages);
__must_check int set_memory_rw(unsigned long addr, int numpages);
__must_check int set_memory_np(unsigned long addr, int numpages);
__must_check int set_memory_4k(unsigned long addr, int numpages);

__must_check int set_memory_array_uc(unsigned long *addr, int addrinarray);
__must_check int set_memory_array_wc(unsigned long *addr, int addrinarray);
__must_check int set_memory_array_wt(unsigned long *addr, int addrinarray);
__must_check int set_memory_array_wb(unsigned long *addr, int addrinarray);

__must_check int set_pages_array_uc(struct page **pages, int addrinarray);
__must_check int set_pages_array_wc(struct page **pages, int addrinarray);
__must_check int set_pages_array_wt(struct page **pages, int addrinarray);
__must_check int set_pages_array_wb(struct page **pages, int addrinarray);

__must_check int set_pages_uc(struct page *page, int numpages);
__must_check int set_pages_wb(struct page *page, int numpages);
__must_check int set_pages_x(struct page *page, int numpages);
__must_check int set_pages_nx(struct page *page, int numpages);
__must_check int set_pages_ro(struct page *page, int numpages);
__must_check int set_pages_rw(struct page *page, int numpages);

/* Writes back and invalidates the cache lines of [vaddr, vaddr + size). */
void clflush_cache_range(void *vaddr, unsigned int size);

/* The entry that maps address and its size (enum pg_level), or null. */
pte_t *lookup_address_in_pgd(pgd_t *pgd, unsigned long address, unsigned int *level);
pte_t *lookup_address(unsigned long address, unsigned int *level);
pmd_t *lookup_pmd_address(unsigned long address);
phys_addr_t slow_virt_to_phys(void *__address);

/* Direct-map entries of each size, as /proc/meminfo shows them. */
void arch_report_meminfo(struct seq_file *m);

/* The end of start-up: whole pages of [begin, end) go to the page
 * allocator, never executable, writable and filled with int3. */
void free_init_pages(const char *what, unsigned long begin, unsigned long end);
void free_initrd_mem(unsigned long start, unsigned long end);
/* The direct-map alias of the text, writable for a code patcher while it
 * patches (nothing before the text is sealed). */
void set_kernel_text_rw(void);
void set_kernel_text_ro(void);

/* 1 when addr is canonical and mapped to a frame with a descriptor. */
int kern_addr_valid(unsigned long addr);
/* 1 when the memory device may map page frame pagenr. */
int devmem_is_allowed(unsigned long pagenr);
/* Unmaps [start, end) of the direct map (direct) or of the descriptor map. */
void remove_pagetable(unsigned long start, unsigned long end, bool direct);

KOVRA_END_DECLS

#endif
