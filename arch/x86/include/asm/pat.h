/* The page attribute table and the tracking of which cache mode each
 * range of physical memory is mapped with. */
#ifndef ASM_X86_PAT_H
#define ASM_X86_PAT_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

/* PAT register values: eight one-byte memory types, slot 0 lowest. */
#define PAT_TYPE_UC		0
#define PAT_TYPE_WC		1
#define PAT_TYPE_WT		4
#define PAT_TYPE_WP		5
#define PAT_TYPE_WB		6
#define PAT_TYPE_UC_MINUS	7

/* Slots WB, WC, UC-, UC, WB, WC, UC-, WT. */
#define PAT_VALUE_DEFAULT	0x0407010600070106ULL
/* Processors whose slot 7 is unusable: UC there, so no WT. */
#define PAT_VALUE_ERRATA	0x0007010600070106ULL
/* What PWT and PCD mean without a PAT: WB, WT, UC-, UC, twice. */
#define PAT_VALUE_NONE		0x0007040600070406ULL

struct file;

struct vm_area_struct;

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ cache-mode tables */

void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache);
void __init_cache_modes(u64 pat);
/* The name of a mode in messages. */
const char *cattr_name(enum page_cache_mode pcm);

pgprot_t pgprot_writecombine(pgprot_t prot);
pgprot_t pgprot_writethrough(pgprot_t prot);

/* ------------------------------------------------ the PAT itself */

extern int __pat_enabled;
bool pat_enabled(void);
void pat_init(void);
void pat_disable(const char *reason);
void init_cache_modes(void);

/* ------------------------------------------------ memory-type tracking */

[[nodiscard]] int reserve_memtype(u64 start, u64 end, enum page_cache_mode req_pcm,
				  enum page_cache_mode *new_pcm);
int free_memtype(u64 start, u64 end);
/* The memory-type tracking of a raw-frame area, for a forked copy: 0 or
 * an error; and its release when the area is unmapped. */
int track_pfn_copy(struct vm_area_struct *vma);
/* Before frames are mapped into an area (or, with no area, elsewhere):
 * reserves their memory type, adjusting prot to it; 0 or an error. */
int track_pfn_remap(struct vm_area_struct *vma, pgprot_t *prot, unsigned long pfn,
		    unsigned long addr, unsigned long size);
/* Before one frame is inserted: prot takes the frame's memory type. */
int track_pfn_insert(struct vm_area_struct *vma, pgprot_t *prot, unsigned long pfn);
void untrack_pfn(struct vm_area_struct *vma, unsigned long pfn, unsigned long size);
enum page_cache_mode lookup_memtype(u64 paddr);

[[nodiscard]] int io_reserve_memtype(resource_size_t start, resource_size_t end,
				     enum page_cache_mode *pcm);
void io_free_memtype(resource_size_t start, resource_size_t end);
[[nodiscard]] int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size);
void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size);

bool is_new_memtype_allowed(u64 paddr, unsigned long size, enum page_cache_mode pcm,
			    enum page_cache_mode new_pcm);
int kernel_map_sync_memtype(u64 base, unsigned long size, enum page_cache_mode pcm);

/* The physical range of a user mapping of frames: reserved with the mode
 * its protection asks for, the protection adjusted to what it gets. */
[[nodiscard]] int reserve_pfn_range(u64 paddr, unsigned long size, pgprot_t *vma_prot,
				    int strict);
void free_pfn_range(u64 paddr, unsigned long size);
/* 1 all RAM, 0 none, -1 mixed. */
int pat_pagerange_is_ram(resource_size_t start, resource_size_t end);

/* /dev/mem. */
pgprot_t phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size,
			      pgprot_t vma_prot);
int phys_mem_access_prot_allowed(struct file *file, unsigned long pfn, unsigned long size,
				 pgprot_t *vma_prot);

KOVRA_END_DECLS

#endif
