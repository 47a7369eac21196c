/* Shared policies: a shared-memory or huge-page file keeps its policies in
 * a tree of non-overlapping page ranges, so that every mapper of a range
 * allocates by the same policy. */
#include <kovra/mempolicy.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include "mempolicy_internal.h"

KOVRA_BEGIN_DECLS

/* The lowest-addressed range that overlaps [start, end), or null. */
static struct sp_node *sp_lookup(struct shared_policy *sp, unsigned long start,
				 unsigned long end)
{
	struct rb_node *n = sp->root.rb_node;

	while (n) {
		struct sp_node *p = rb_entry(n, struct sp_node, nd);

		if (start >= p->end)
			n = n->rb_right;
		else if (end <= p->start)
			n = n->rb_left;
		else
			break;
	}
	if (!n)
		return nullptr;
	for (;;) {
		struct rb_node *prev = rb_prev(n);

		if (!prev || rb_entry(prev, struct sp_node, nd)->end <= start)
			break;
		n = prev;
	}
	return rb_entry(n, struct sp_node, nd);
}

static void sp_insert(struct shared_policy *sp, struct sp_node *new_)
{
	struct rb_node **p = &sp->root.rb_node;
	struct rb_node *parent = nullptr;

	while (*p) {
		struct sp_node *nd;

		parent = *p;
		nd = rb_entry(parent, struct sp_node, nd);
		if (new_->start < nd->start)
			p = &(*p)->rb_left;
		else if (new_->end > nd->end)
			p = &(*p)->rb_right;
		else
			BUG();
	}
	rb_link_node(&new_->nd, parent, p);
	rb_insert_color(&new_->nd, &sp->root);
}

static void sp_free(struct sp_node *n)
{
	mpol_put(n->policy);
	kmem_cache_free(sn_cache, n);
}

static void sp_delete(struct shared_policy *sp, struct sp_node *n)
{
	rb_erase(&n->nd, &sp->root);
	sp_free(n);
}

static void sp_node_init(struct sp_node *node, unsigned long start, unsigned long end,
			 struct mempolicy *pol)
{
	node->start = start;
	node->end = end;
	node->policy = pol;
}

struct sp_node *sp_alloc(unsigned long start, unsigned long end, struct mempolicy *pol)
{
	struct sp_node *n = (struct sp_node *)kmem_cache_alloc(sn_cache, GFP_KERNEL);
	struct mempolicy *newpol;

	if (!n)
		return nullptr;
	newpol = mpol_dup(pol);
	if (IS_ERR_OR_NULL(newpol)) {
		kmem_cache_free(sn_cache, n);
		return nullptr;
	}
	newpol->flags |= MPOL_FL_SHARED;
	sp_node_init(n, start, end, newpol);
	return n;
}

int shared_policy_replace(struct shared_policy *sp, unsigned long start, unsigned long end,
			  struct sp_node *new_)
{
	struct sp_node *n_new = nullptr;
	struct mempolicy *mpol_new_ = nullptr;
	int ret = 0;

restart:
	write_lock(&sp->lock);
	for (struct sp_node *n = sp_lookup(sp, start, end); n && n->start < end;) {
		struct rb_node *next = rb_next(&n->nd);

		if (n->start >= start) {
			if (n->end <= end)
				sp_delete(sp, n);
			else
				n->start = end;
		} else if (n->end > end) {
			/* n spans the whole range: keep its two outer parts. */
			if (!n_new)
				goto alloc_new;
			*mpol_new_ = *n->policy;
			mpol_new_->refcnt.set(1);
			sp_node_init(n_new, end, n->end, mpol_new_);
			n->end = start;
			sp_insert(sp, n_new);
			n_new = nullptr;
			mpol_new_ = nullptr;
			break;
		} else {
			n->end = start;
		}
		n = next ? rb_entry(next, struct sp_node, nd) : nullptr;
	}
	if (new_)
		sp_insert(sp, new_);
	write_unlock(&sp->lock);
	ret = 0;

err_out:
	if (mpol_new_)
		mpol_put(mpol_new_);
	if (n_new)
		kmem_cache_free(sn_cache, n_new);
	return ret;

alloc_new:
	/* Nothing is allocated under the lock: take the spares and look
	 * again, as the tree may have changed meanwhile. */
	write_unlock(&sp->lock);
	ret = -ENOMEM;
	n_new = (struct sp_node *)kmem_cache_alloc(sn_cache, GFP_KERNEL);
	if (!n_new)
		goto err_out;
	mpol_new_ = (struct mempolicy *)kmem_cache_alloc(policy_cache, GFP_KERNEL);
	if (!mpol_new_)
		goto err_out;
	mpol_new_->refcnt.set(1);
	goto restart;
}

void mpol_shared_policy_init(struct shared_policy *sp, struct mempolicy *mpol)
{
	struct vm_area_struct pvma;
	struct mempolicy *pol;
	int ret;

	sp->root = RB_ROOT;
	rwlock_init(&sp->lock);
	if (!mpol)
		return;

	/* The mount's policy is bound to the nodes of the task creating the
	 * file, as if that task had set it with mbind over the whole file. */
	pol = mpol_new(mpol->mode, mpol->flags, &mpol->w.user_nodemask);
	if (IS_ERR(pol))
		goto put_mpol;
	task_lock(current);
	ret = mpol_set_nodemask(pol, &mpol->w.user_nodemask);
	task_unlock(current);
	if (!ret) {
		memset(&pvma, 0, sizeof(pvma));
		pvma.vm_end = TASK_SIZE;
		mpol_set_shared_policy(sp, &pvma, pol);
	}
	mpol_put(pol);
put_mpol:
	mpol_put(mpol);
}

int mpol_set_shared_policy(struct shared_policy *sp, struct vm_area_struct *vma,
			   struct mempolicy *npol)
{
	unsigned long start = vma->vm_pgoff;
	unsigned long end = start + vma_pages(vma);
	struct sp_node *n = nullptr;
	int err;

	if (npol) {
		n = sp_alloc(start, end, npol);
		if (!n)
			return -ENOMEM;
	}
	err = shared_policy_replace(sp, start, end, n);
	if (err && n)
		sp_free(n);
	return err;
}

struct mempolicy *mpol_shared_policy_lookup(struct shared_policy *sp, unsigned long idx)
{
	struct mempolicy *pol = nullptr;
	struct sp_node *sn;

	/* Files without a policy of their own cost no lock. */
	if (!sp->root.rb_node)
		return nullptr;
	read_lock(&sp->lock);
	sn = sp_lookup(sp, idx, idx + 1);
	if (sn) {
		mpol_get(sn->policy);
		pol = sn->policy;
	}
	read_unlock(&sp->lock);
	return pol;
}

void mpol_free_shared_policy(struct shared_policy *sp)
{
	struct rb_node *next;

	if (!sp->root.rb_node)
		return;
	write_lock(&sp->lock);
	next = rb_first(&sp->root);
	while (next) {
		struct sp_node *n = rb_entry(next, struct sp_node, nd);

		next = rb_next(&n->nd);
		sp_delete(sp, n);
	}
	write_unlock(&sp->lock);
}

KOVRA_END_DECLS
