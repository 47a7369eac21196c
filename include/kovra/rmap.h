/* Reverse mapping: from a page back to every entry that maps it.  An
 * anonymous page's mapping points at an anon_vma (tagged with bit 0), and
 * every area that may map pages of that anon_vma is linked to it. */
#ifndef KOVRA_RMAP_H
#define KOVRA_RMAP_H

#include <kovra/types.h>
#include <kovra/rbtree.h>
#include <kovra/rwsem.h>
#include <asm/pgtable_types.h>
#include <kovra/spinlock_types.h>

struct vm_area_struct;
struct mm_struct;
struct page;
struct mem_cgroup;

struct anon_vma {
	struct anon_vma *root;		/* the oldest ancestor, whose lock is the family's */
	struct rw_semaphore rwsem;	/* used in the root only */
	atomic_t refcount;
	unsigned int degree;		/* areas using it plus child anon_vmas */
	struct anon_vma *parent;
	struct rb_root rb_root;		/* links, by the linked area's page range */
};

/* Results of a walk's visit (SWAP_*). */
#define SWAP_SUCCESS	0
#define SWAP_AGAIN	1	/* go on */
#define SWAP_FAIL	2
#define SWAP_MLOCK	3	/* mapped by a locked area */
#define SWAP_LZFREE	4	/* a lazily freed page was discarded */

/* How try_to_unmap unmaps. */
enum ttu_flags {
	TTU_UNMAP = 1,
	TTU_MIGRATION = 2,
	TTU_MUNLOCK = 4,
	TTU_LZFREE = 8,
	TTU_SPLIT_HUGE_PMD = 16,
	TTU_IGNORE_MLOCK = 256,
	TTU_IGNORE_ACCESS = 512,
	TTU_IGNORE_HWPOISON = 1024,
	TTU_BATCH_FLUSH = 2048,
	TTU_RMAP_LOCKED = 4096,
};

/* The flags of do_page_add_anon_rmap. */
#define RMAP_EXCLUSIVE	0x01
#define RMAP_COMPOUND	0x02

/* What a walk calls for each area that may map the page. */
struct rmap_walk_control {
	void *arg;
	int (*rmap_one)(struct page *page, struct vm_area_struct *vma, unsigned long addr,
			void *arg);
	int (*done)(struct page *page);
	struct anon_vma *(*anon_lock)(struct page *page);
	bool (*invalid_vma)(struct vm_area_struct *vma, void *arg);
};

KOVRA_BEGIN_DECLS
int anon_vma_prepare(struct vm_area_struct *vma);
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);
int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
/* The removed area next's links go; vma keeps its own. */
void anon_vma_merge(struct vm_area_struct *vma, struct vm_area_struct *next);
void __put_anon_vma(struct anon_vma *anon_vma);
/* The anon_vma of an anonymous page, or null. */
struct anon_vma *page_anon_vma(struct page *page);
struct anon_vma *page_get_anon_vma(struct page *page);
struct anon_vma *page_lock_anon_vma_read(struct page *page);
void page_unlock_anon_vma_read(struct anon_vma *anon_vma);

/* Map counts and the statistics of mapped pages. */
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
			bool compound);
void do_page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
			   int flags);
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma,
			    unsigned long address, bool compound);
void page_add_file_rmap(struct page *page, bool compound);
void page_remove_rmap(struct page *page, bool compound);
void hugepage_add_anon_rmap(struct page *page, struct vm_area_struct *vma,
			    unsigned long address);
void hugepage_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma,
				unsigned long address);
/* One more entry maps the page (fork's copy). */
void page_dup_rmap(struct page *page, bool compound);

/* Walks and their users. */
int rmap_walk(struct page *page, struct rmap_walk_control *rwc);
int rmap_walk_locked(struct page *page, struct rmap_walk_control *rwc);
int page_referenced(struct page *page, int is_locked, struct mem_cgroup *memcg,
		    unsigned long *vm_flags);
int page_mkclean(struct page *page);
int try_to_unmap(struct page *page, enum ttu_flags flags);
int try_to_munlock(struct page *page);
void try_to_unmap_flush(void);
void try_to_unmap_flush_dirty(void);

/* Finding the entry of a page in one address space. */
pte_t *__page_check_address(struct page *page, struct mm_struct *mm, unsigned long address,
			    spinlock_t **ptlp, int sync);
static inline pte_t *page_check_address(struct page *page, struct mm_struct *mm,
					unsigned long address, spinlock_t **ptlp, int sync)
{
	return __page_check_address(page, mm, address, ptlp, sync);
}
bool page_check_address_transhuge(struct page *page, struct mm_struct *mm,
				  unsigned long address, pmd_t **pmdp, pte_t **ptep,
				  spinlock_t **ptlp);
pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address);
int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma);
unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma);

static inline void get_anon_vma(struct anon_vma *anon_vma)
{
	anon_vma->refcount.inc_relaxed();
}

static inline void put_anon_vma(struct anon_vma *anon_vma)
{
	if (anon_vma->refcount.dec_and_test_acq_rel())
		__put_anon_vma(anon_vma);
}

static inline void anon_vma_lock_write(struct anon_vma *anon_vma) __acquires(anon_vma->root->rwsem)
{
	down_write(&anon_vma->root->rwsem);
}

static inline void anon_vma_unlock_write(struct anon_vma *anon_vma) __releases(anon_vma->root->rwsem)
{
	up_write(&anon_vma->root->rwsem);
}

static inline void anon_vma_lock_read(struct anon_vma *anon_vma) __acquires_shared(anon_vma->root->rwsem)
{
	down_read(&anon_vma->root->rwsem);
}

static inline void anon_vma_unlock_read(struct anon_vma *anon_vma) __releases_shared(anon_vma->root->rwsem)
{
	up_read(&anon_vma->root->rwsem);
}
KOVRA_END_DECLS

#endif
