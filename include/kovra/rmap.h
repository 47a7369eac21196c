/* Reverse mapping of anonymous pages: the roots that link every area
 * that may map a page back to it. */
#ifndef KOVRA_RMAP_H
#define KOVRA_RMAP_H

#include <kovra/types.h>
#include <kovra/rbtree.h>
#include <kovra/rwsem.h>

struct vm_area_struct;

struct anon_vma {
	struct anon_vma *root;		/* the oldest ancestor, whose lock is the family's */
	struct rw_semaphore rwsem;	/* used in the root only */
	atomic_t refcount;
	unsigned int degree;		/* areas using it plus child anon_vmas */
	struct anon_vma *parent;
	struct rb_root rb_root;		/* links, by the linked area's page range */
};

struct page;

KOVRA_BEGIN_DECLS
int anon_vma_prepare(struct vm_area_struct *vma);
/* One more, or one fewer, entry maps the page. */
void page_dup_rmap(struct page *page, bool compound);
void page_remove_rmap(struct page *page, bool compound);
/* One more entry maps a file or kernel page. */
void page_add_file_rmap(struct page *page, bool compound);
/* The anon_vma of an anonymous page, or null. */
struct anon_vma *page_anon_vma(struct page *page);
int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
/* The removed area next's links go; vma keeps its own. */
void anon_vma_merge(struct vm_area_struct *vma, struct vm_area_struct *next);

static inline void anon_vma_lock_write(struct anon_vma *anon_vma)
{
	down_write(&anon_vma->root->rwsem);
}

static inline void anon_vma_unlock_write(struct anon_vma *anon_vma)
{
	up_write(&anon_vma->root->rwsem);
}
KOVRA_END_DECLS

#endif
