/* NUMA memory policies: which nodes the pages of a task, a memory area or
 * a range of a shared file come from. */
#ifndef KOVRA_MEMPOLICY_H
#define KOVRA_MEMPOLICY_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/nodemask.h>
#include <kovra/rbtree.h>
#include <kovra/spinlock_types.h>

struct vm_area_struct;
struct page;
struct mm_struct;
struct task_struct;
struct zonelist;

/* Modes: user ABI. */
enum {
	MPOL_DEFAULT,
	MPOL_PREFERRED,
	MPOL_BIND,
	MPOL_INTERLEAVE,
	MPOL_LOCAL,
	MPOL_MAX,	/* first invalid mode */
};

/* Mode flags user space passes in the high bits of the mode. */
#define MPOL_FL_STATIC		0x8000
#define MPOL_FL_RELATIVE	0x4000
#define MPOL_FL_USER_MASK	(MPOL_FL_STATIC | MPOL_FL_RELATIVE)
/* Internal flags. */
#define MPOL_FL_SHARED		0x1	/* a shared range's, or handed out referenced */
#define MPOL_FL_LOCAL		0x2	/* preferred: the allocating CPU's node */
#define MPOL_FL_REBINDING	0x4	/* between the two steps of a rebind */
#define MPOL_FL_MOVE_ON_FAULT	0x8	/* balancing faults may move pages */
#define MPOL_FL_MOVE_TO_CPU_NODE 0x10	/* towards the referencing CPU's node */

/* mbind flags (user: low bits) and the page-queueing walk's own. */
#define MBIND_STRICT		0x1
#define MBIND_MOVE		0x2
#define MBIND_MOVE_ALL		0x4
#define MBIND_VALID		(MBIND_STRICT | MBIND_MOVE | MBIND_MOVE_ALL)
#define MBIND_GAPS_OK		0x10
#define MBIND_OFF_MASK		0x20

/* get_mempolicy flags. */
#define GETPOL_NODE		0x1
#define GETPOL_ADDR		0x2
#define GETPOL_ALLOWED		0x4

enum mpol_rebind_step {
	MPOL_REBIND_ONCE,
	MPOL_REBIND_STEP1,	/* widen to old | new */
	MPOL_REBIND_STEP2,	/* narrow to new */
	MPOL_REBIND_NSTEP,
};

struct mempolicy {
	atomic_t refcnt;
	unsigned short mode;
	unsigned short flags;
	union {
		short preferred_node;
		nodemask_t nodes;
	} v;
	union {
		nodemask_t cpuset_mems_allowed;	/* without a user mode flag */
		nodemask_t user_nodemask;	/* with one */
	} w;
};

/* The policy ranges of a shared-memory or huge-page file, by page index. */
struct shared_policy {
	struct rb_root root;
	rwlock_t lock;
};

struct sp_node {
	struct rb_node nd;
	unsigned long start, end;	/* page indexes, end exclusive */
	struct mempolicy *policy;
};

KOVRA_BEGIN_DECLS

extern struct mempolicy default_policy;

/* ------------------------------------------------------------ allocation */

/* A page for a user address, placed by the area's (or the task's) policy;
 * node is where non-interleave policies start from. */
struct page *alloc_pages_vma(gfp_t gfp, int order, struct vm_area_struct *vma,
			     unsigned long addr, int node, bool hugepage);
static inline struct page *alloc_page_vma(gfp_t gfp, struct vm_area_struct *vma,
					  unsigned long addr)
{
	return alloc_pages_vma(gfp, 0, vma, addr, -1, false);
}
/* For the huge-page pool: the zonelist to take a page from, the policy
 * (drop it with mpol_cond_put) and a node mask or null. */
struct zonelist *huge_zonelist(struct vm_area_struct *vma, unsigned long addr, gfp_t gfp,
			       struct mempolicy **mpol, nodemask_t **nodemask);
/* The node the current task's policy picks for its next slab object. */
int mempolicy_slab_node(void);
/* Fills mask with the current task's policy nodes: false without one. */
bool init_nodemask_of_mempolicy(nodemask_t *mask);
/* Whether the task's policy could have allocated on a node of mask. */
bool mempolicy_nodemask_intersects(struct task_struct *tsk, const nodemask_t *mask);

/* ------------------------------------------------------------ policy objects */

/* A new policy, null for MPOL_DEFAULT, or an encoded error. */
struct mempolicy *mpol_new(unsigned short mode, unsigned short flags, nodemask_t *nodes);
/* Binds a new policy to the current task's allowed nodes; the caller
 * holds the current task's lock.  0 or -EINVAL. */
int mpol_set_nodemask(struct mempolicy *pol, const nodemask_t *nodes);
void __mpol_put(struct mempolicy *pol);
/* A copy with one reference, or an encoded -ENOMEM. */
struct mempolicy *__mpol_dup(struct mempolicy *pol);
/* Gives dst a copy of src's area policy: 0 or -ENOMEM. */
int vma_dup_policy(struct vm_area_struct *src, struct vm_area_struct *dst);
bool __mpol_equal(struct mempolicy *a, struct mempolicy *b);

/* The policy that governs the task: its own, its node's, or the default. */
struct mempolicy *get_task_policy(struct task_struct *p);
/* The area's own policy at addr, referenced when shared; null without. */
struct mempolicy *__get_vma_policy(struct vm_area_struct *vma, unsigned long addr);
/* The area's policy, else the current task's: never null; mpol_cond_put. */
struct mempolicy *get_vma_policy(struct vm_area_struct *vma, unsigned long addr);
/* Whether the governing policy lets balancing faults move pages. */
bool vma_policy_mof(struct vm_area_struct *vma);
/* Areas whose pages may move: not device or raw frame mappings, and not
 * files that must keep their pages below the zones policies apply to. */
bool vma_migratable(struct vm_area_struct *vma);

/* Replaces the current task's policy: 0 or an error. */
long do_set_mempolicy(unsigned short mode, unsigned short flags, nodemask_t *nodes);
/* Detaches and drops the task's policy (exit). */
void mpol_put_task_policy(struct task_struct *tsk);

/* The allowed nodes of a task (or of every task of an address space)
 * changed: re-fit the policies. */
void mpol_rebind_task(struct task_struct *tsk, const nodemask_t *newmask,
		      enum mpol_rebind_step step);
void mpol_rebind_mm(struct mm_struct *mm, nodemask_t *newmask);

/* ------------------------------------------------------------ balancing */

/* The node a misplaced page should move to, or -1. */
int mpol_misplaced(struct page *page, struct vm_area_struct *vma, unsigned long addr);
/* Makes a range fault on the next access: the entries changed. */
unsigned long change_prot_numa(struct vm_area_struct *vma, unsigned long start,
			       unsigned long end);

/* ------------------------------------------------------------ migration */

/* Moves the pages of mm from the nodes of from to those of to: the pages
 * not moved, or an error.  The cpuset controller calls it too. */
int do_migrate_pages(struct mm_struct *mm, const nodemask_t *from, const nodemask_t *to,
		     int flags);

/* ------------------------------------------------------------ shared trees */

void mpol_shared_policy_init(struct shared_policy *sp, struct mempolicy *mpol);
/* The policy at page index idx with a new reference, or null. */
struct mempolicy *mpol_shared_policy_lookup(struct shared_policy *sp, unsigned long idx);
/* Sets (npol) or clears (null) the policy over the area's file range. */
int mpol_set_shared_policy(struct shared_policy *sp, struct vm_area_struct *vma,
			   struct mempolicy *npol);
void mpol_free_shared_policy(struct shared_policy *sp);
/* Replaces [start, end) of the tree by new_ (may be null): 0 or -ENOMEM. */
int shared_policy_replace(struct shared_policy *sp, unsigned long start, unsigned long end,
			  struct sp_node *new_);
struct sp_node *sp_alloc(unsigned long start, unsigned long end, struct mempolicy *pol);

/* ------------------------------------------------------------ text form */

/* Parses a policy's text ("bind:0,2", "interleave=static:1-3"): 0 with
 * *mpol set (null for "default"), 1 on any error.  str is restored. */
int mpol_parse_str(char *str, struct mempolicy **mpol);
/* Renders a policy into buffer (at most maxlen bytes with the NUL). */
void mpol_to_str(char *buffer, int maxlen, struct mempolicy *pol);

/* ------------------------------------------------------------ node arithmetic */

/* The n-th node of mask counting from 0, ascending. */
int mpol_nth_node(const nodemask_t *mask, unsigned int n);
/* The node page offset off of an interleaved object lands on; NUMA_NO_NODE
 * for an empty mask. */
int interleave_offset_node(const nodemask_t *nodes, unsigned long off);
/* The interleave offset of addr in an area at vm_start with page offset
 * pgoff, in units of 1 << shift bytes. */
unsigned long interleave_offset(unsigned long pgoff, unsigned long vm_start,
				unsigned long addr, unsigned int shift);
/* Folds orig modulo the weight of rel, then maps it onto rel's nodes. */
void mpol_relative_nodemask(nodemask_t *ret, const nodemask_t *orig, const nodemask_t *rel);
/* Re-fits a bind or interleave policy to newmask for the step; returns
 * the mask the task's round-robin node must lie in. */
nodemask_t mpol_rebind_nodemask(struct mempolicy *pol, const nodemask_t *newmask,
				enum mpol_rebind_step step);
void mpol_rebind_preferred(struct mempolicy *pol, const nodemask_t *newmask,
			   enum mpol_rebind_step step);
/* The next (source, destination) pair do_migrate_pages moves while tmp
 * holds the sources still to go: false when none is left. */
bool migrate_next_pair(const nodemask_t *from, const nodemask_t *to, const nodemask_t *tmp,
		       int *source, int *dest);
/* Reads a user node mask of maxnode - 1 bits: 0, -EINVAL or -EFAULT. */
int get_nodes(nodemask_t *nodes, const unsigned long __user *nmask, unsigned long maxnode);

/* ------------------------------------------------------------ system calls */

long sys_mbind(unsigned long start, unsigned long len, unsigned long mode,
	       const unsigned long __user *nmask, unsigned long maxnode, unsigned int flags);
long sys_set_mempolicy(int mode, const unsigned long __user *nmask, unsigned long maxnode);
long sys_get_mempolicy(int __user *policy, unsigned long __user *nmask, unsigned long maxnode,
		       unsigned long addr, unsigned long flags);
long compat_sys_get_mempolicy(int __user *policy, u32 __user *nmask, u32 maxnode, u32 addr,
			      u32 flags);
long sys_migrate_pages(int pid, unsigned long maxnode, const unsigned long __user *old_nodes,
		       const unsigned long __user *new_nodes);

/* ------------------------------------------------------------ references */

static inline bool mpol_equal(struct mempolicy *a, struct mempolicy *b)
{
	return a == b || __mpol_equal(a, b);
}

static inline void mpol_put(struct mempolicy *pol)
{
	if (pol)
		__mpol_put(pol);
}

/* Drops a policy handed out referenced (a shared one); others are used
 * without a reference. */
static inline void mpol_cond_put(struct mempolicy *pol)
{
	if (pol && (pol->flags & MPOL_FL_SHARED))
		__mpol_put(pol);
}

static inline void mpol_get(struct mempolicy *pol)
{
	if (pol)
		pol->refcnt.inc();
}

static inline struct mempolicy *mpol_dup(struct mempolicy *pol)
{
	return pol ? __mpol_dup(pol) : nullptr;
}
KOVRA_END_DECLS

#endif
