/* Node-mask arithmetic of memory policies: interleave offsets, relative
 * masks, rebinding to new allowed nodes, the order in which a node-to-node
 * migration moves its nodes, and reading a user's node mask.  Nothing here
 * touches a task or an allocator, so the host tests call it directly. */
#include <kovra/mempolicy.h>
#include <kovra/bitmap.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

int mpol_nth_node(const nodemask_t *mask, unsigned int n)
{
	int nid = first_node(*mask);

	for (unsigned int i = 0; i < n && nid < MAX_NUMNODES; i++)
		nid = next_node(nid, *mask);
	return nid;
}

int interleave_offset_node(const nodemask_t *nodes, unsigned long off)
{
	unsigned int n = (unsigned int)nodes_weight(*nodes);

	if (!n)
		return NUMA_NO_NODE;
	return mpol_nth_node(nodes, (unsigned int)off % n);
}

unsigned long interleave_offset(unsigned long pgoff, unsigned long vm_start, unsigned long addr,
				unsigned int shift)
{
	BUG_ON(shift < PAGE_SHIFT);
	/* Counting in units of the allocation keeps page k of an object on
	 * the same node wherever the object is mapped. */
	return (pgoff >> (shift - PAGE_SHIFT)) + ((addr - vm_start) >> shift);
}

void mpol_relative_nodemask(nodemask_t *ret, const nodemask_t *orig, const nodemask_t *rel)
{
	nodemask_t tmp;

	bitmap_fold(tmp.bits, orig->bits, (unsigned int)nodes_weight(*rel), MAX_NUMNODES);
	bitmap_onto(ret->bits, tmp.bits, rel->bits, MAX_NUMNODES);
}

static void nodes_remap(nodemask_t *dst, const nodemask_t *src, const nodemask_t *old,
			const nodemask_t *new_)
{
	bitmap_remap(dst->bits, src->bits, old->bits, new_->bits, MAX_NUMNODES);
}

static int node_remap(int nid, const nodemask_t *old, const nodemask_t *new_)
{
	return bitmap_bitremap(nid, old->bits, new_->bits, MAX_NUMNODES);
}

nodemask_t mpol_rebind_nodemask(struct mempolicy *pol, const nodemask_t *newmask,
				enum mpol_rebind_step step)
{
	nodemask_t tmp;

	if (pol->flags & MPOL_FL_STATIC) {
		nodes_and(tmp, pol->w.user_nodemask, *newmask);
	} else if (pol->flags & MPOL_FL_RELATIVE) {
		mpol_relative_nodemask(&tmp, &pol->w.user_nodemask, newmask);
	} else if (step == MPOL_REBIND_ONCE || step == MPOL_REBIND_STEP1) {
		nodes_remap(&tmp, &pol->v.nodes, &pol->w.cpuset_mems_allowed, newmask);
		pol->w.cpuset_mems_allowed = step == MPOL_REBIND_STEP1 ? tmp : *newmask;
	} else {
		tmp = pol->w.cpuset_mems_allowed;
		pol->w.cpuset_mems_allowed = *newmask;
	}
	if (nodes_empty(tmp))
		tmp = *newmask;
	/* The first step widens, so that an allocation racing with the
	 * change still finds a node in either mask. */
	if (step == MPOL_REBIND_STEP1)
		nodes_or(pol->v.nodes, pol->v.nodes, tmp);
	else
		pol->v.nodes = tmp;
	return tmp;
}

void mpol_rebind_preferred(struct mempolicy *pol, const nodemask_t *newmask,
			   enum mpol_rebind_step step)
{
	nodemask_t tmp;

	if (pol->flags & MPOL_FL_STATIC) {
		int node = first_node(pol->w.user_nodemask);

		if (node < MAX_NUMNODES && node_isset(node, *newmask)) {
			pol->v.preferred_node = (short)node;
			pol->flags &= (unsigned short)~MPOL_FL_LOCAL;
		} else {
			pol->flags |= MPOL_FL_LOCAL;
		}
	} else if (pol->flags & MPOL_FL_RELATIVE) {
		mpol_relative_nodemask(&tmp, &pol->w.user_nodemask, newmask);
		pol->v.preferred_node = (short)first_node(tmp);
	} else if (!(pol->flags & MPOL_FL_LOCAL)) {
		pol->v.preferred_node =
			(short)node_remap(pol->v.preferred_node, &pol->w.cpuset_mems_allowed, newmask);
		pol->w.cpuset_mems_allowed = *newmask;
	}
}

bool migrate_next_pair(const nodemask_t *from, const nodemask_t *to, const nodemask_t *tmp,
		       int *source, int *dest)
{
	bool found = false;
	int s;

	/* A destination that still has pages to send away is used only when
	 * nothing better exists, so that no page moves twice. */
	for_each_node_mask(s, *tmp) {
		if (nodes_weight(*from) != nodes_weight(*to) && node_isset(s, *to))
			continue;
		int d = node_remap(s, from, to);
		if (d == s)
			continue;
		*source = s;
		*dest = d;
		found = true;
		if (!node_isset(d, *tmp))
			break;
	}
	return found;
}

int get_nodes(nodemask_t *nodes, const unsigned long __user *nmask, unsigned long maxnode)
{
	unsigned long bits, words, endmask;

	nodes_clear(*nodes);
	bits = maxnode - 1;
	if (bits == 0 || !nmask)
		return 0;
	if (bits > PAGE_SIZE * 8)
		return -EINVAL;
	words = DIV_ROUND_UP(bits, 64);
	endmask = bits % 64 ? (1UL << (bits % 64)) - 1 : ~0UL;

	if (words > 1) {
		/* Nodes beyond the 64 we have may be named only as zero. */
		for (unsigned long k = 1; k < words; k++) {
			unsigned long t;

			if (copy_from_user(&t, nmask + k, sizeof(t)))
				return -EFAULT;
			if (k == words - 1 ? (t & endmask) : t)
				return -EINVAL;
		}
		endmask = ~0UL;
	}
	if (copy_from_user(nodes->bits, nmask, sizeof(unsigned long)))
		return -EFAULT;
	nodes->bits[0] &= endmask;
	return 0;
}

KOVRA_END_DECLS
