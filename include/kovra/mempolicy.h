/* NUMA memory policies as the allocators see them. */
#ifndef KOVRA_MEMPOLICY_H
#define KOVRA_MEMPOLICY_H

#include <kovra/types.h>
#include <kovra/nodemask.h>

struct mempolicy;
struct rb_root;

struct vm_area_struct;
struct page;
struct task_struct;
struct mm_struct;

/* Rebinding a task's policy in two steps lets a racing allocation see
 * the union of the old and new nodes in between. */
enum mpol_rebind_step {
	MPOL_REBIND_ONCE,
	MPOL_REBIND_STEP1,
	MPOL_REBIND_STEP2,
	MPOL_REBIND_NSTEP,
};

#define MBIND_MOVE_ALL 0x4	/* move pages even where other processes map them */

KOVRA_BEGIN_DECLS
/* A page for a user address, placed by the area's (or the task's) policy. */
struct page *alloc_pages_vma(gfp_t gfp, int order, struct vm_area_struct *vma,
			     unsigned long addr, int node, bool hugepage);
static inline struct page *alloc_page_vma(gfp_t gfp, struct vm_area_struct *vma,
					  unsigned long addr)
{
	return alloc_pages_vma(gfp, 0, vma, addr, -1, false);
}
/* The node a misplaced page should move to, or -1. */
int mpol_misplaced(struct page *page, struct vm_area_struct *vma, unsigned long addr);
/* The node the current task's policy picks for its next slab object. */
int mempolicy_slab_node(void);
/* Gives dst a copy of src's area policy: 0 or -ENOMEM. */
int vma_dup_policy(struct vm_area_struct *src, struct vm_area_struct *dst);
bool __mpol_equal(struct mempolicy *a, struct mempolicy *b);
void __mpol_put(struct mempolicy *pol);
/* A copy of a policy for a forked task, or an encoded error. */
struct mempolicy *__mpol_dup(struct mempolicy *pol);

/* Parses a policy's text ("bind:0,2", "interleave", ...): 0 with *mpol
 * set (null for the default policy), or an error. */
int mpol_parse_str(char *str, struct mempolicy **mpol);
/* Renders a policy into buffer (at most maxlen bytes with the NUL). */
void mpol_to_str(char *buffer, int maxlen, struct mempolicy *pol);
/* A file's tree of policies by page range: set up from a default (whose
 * reference it takes over), looked up (a referenced policy or null), set
 * over an area's range, and freed. */
void mpol_shared_policy_init(struct rb_root *sp, struct mempolicy *mpol);
struct mempolicy *mpol_shared_policy_lookup(struct rb_root *sp, unsigned long idx);
int mpol_set_shared_policy(struct rb_root *sp, struct vm_area_struct *vma, struct mempolicy *new_);
void mpol_free_shared_policy(struct rb_root *sp);

static inline bool mpol_equal(struct mempolicy *a, struct mempolicy *b)
{
	return a == b || __mpol_equal(a, b);
}

static inline void mpol_put(struct mempolicy *pol)
{
	if (pol)
		__mpol_put(pol);
}
/* The task's own policy, and every area policy of an address space, onto
 * a cpuset's new nodes. */
void mpol_rebind_task(struct task_struct *tsk, const nodemask_t *newmask,
		      enum mpol_rebind_step step);
void mpol_rebind_mm(struct mm_struct *mm, nodemask_t *newmask);
/* Moves an address space's pages from the nodes in from to those in to:
 * the pages not moved, or an error. */
int do_migrate_pages(struct mm_struct *mm, const nodemask_t *from, const nodemask_t *to,
		     int flags);
KOVRA_END_DECLS

#endif
