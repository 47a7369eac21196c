/*
 * The areas of an address space: the address-ordered list, the red-black
 * tree augmented with the largest free gap below each subtree, the
 * lookups over them and the searches for a free range of addresses.  The
 * gap augmentation lets a search skip every subtree that cannot hold the
 * request, so no search scans the list.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/rbtree_augmented.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

static unsigned long vma_compute_subtree_gap(struct vm_area_struct *vma)
{
	unsigned long max = vma->vm_start - (vma->vm_prev ? vma->vm_prev->vm_end : 0);

	if (vma->vm_rb.rb_left) {
		unsigned long g = rb_entry(vma->vm_rb.rb_left, struct vm_area_struct, vm_rb)->rb_subtree_gap;
		if (g > max)
			max = g;
	}
	if (vma->vm_rb.rb_right) {
		unsigned long g = rb_entry(vma->vm_rb.rb_right, struct vm_area_struct, vm_rb)->rb_subtree_gap;
		if (g > max)
			max = g;
	}
	return max;
}

extern "C++" {
struct vma_gap_traits {
	using node_type = struct vm_area_struct;
	using value_type = unsigned long;
	static node_type *from_rb(struct rb_node *rb) { return rb_entry(rb, struct vm_area_struct, vm_rb); }
	static value_type &augmented(node_type *vma) { return vma->rb_subtree_gap; }
	static value_type compute(node_type *vma) { return vma_compute_subtree_gap(vma); }
};
using vma_gap = rb_augment_gen<vma_gap_traits>;
} /* extern "C++" */

static inline struct vm_area_struct *rb_vma(struct rb_node *rb)
{
	return rb_entry(rb, struct vm_area_struct, vm_rb);
}

/* The area's own gap or its predecessor changed: recompute upwards. */
void vma_gap_update(struct vm_area_struct *vma)
{
	vma_gap::propagate(&vma->vm_rb, nullptr);
}

void __vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma,
		     struct vm_area_struct *prev, struct rb_node *rb_parent)
{
	struct vm_area_struct *next;

	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		mm->mmap = vma;
		next = rb_parent ? rb_vma(rb_parent) : nullptr;
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
}

void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma,
		   struct rb_node **rb_link, struct rb_node *rb_parent)
{
	/* The successor's predecessor changed, and with it its gap. */
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vma->vm_end;

	/* The node's value is complete before the rebalancing rotations
	 * copy it around. */
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	vma->rb_subtree_gap = 0;
	vma_gap_update(vma);
	rb_insert_augmented(&vma->vm_rb, &mm->mm_rb, &vma_gap::callbacks);
}

void __vma_rb_erase(struct vm_area_struct *vma, struct rb_root *root)
{
	rb_erase_augmented(&vma->vm_rb, root, &vma_gap::callbacks);
}

void __vma_unlink(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;

	__vma_rb_erase(vma, &mm->mm_rb);
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next) {
		next->vm_prev = prev;
		vma_gap_update(next);
	} else {
		mm->highest_vm_end = prev ? prev->vm_end : 0;
	}
	vmacache_invalidate(mm);
}

int find_vma_links(struct mm_struct *mm, unsigned long addr, unsigned long end,
		   struct vm_area_struct **pprev, struct rb_node ***rb_link,
		   struct rb_node **rb_parent)
{
	struct rb_node **link = &mm->mm_rb.rb_node, *parent = nullptr, *prev = nullptr;

	while (*link) {
		struct vm_area_struct *vma = rb_vma(*link);

		parent = *link;
		if (vma->vm_end > addr) {
			/* Overlap with [addr, end). */
			if (vma->vm_start < end)
				return -ENOMEM;
			link = &parent->rb_left;
		} else {
			prev = parent;
			link = &parent->rb_right;
		}
	}
	*pprev = prev ? rb_vma(prev) : nullptr;
	*rb_link = link;
	*rb_parent = parent;
	return 0;
}

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = vmacache_find(mm, addr);
	struct rb_node *node;

	if (likely(vma))
		return vma;

	node = mm->mm_rb.rb_node;
	while (node) {
		struct vm_area_struct *tmp = rb_vma(node);

		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			node = node->rb_left;
		} else {
			node = node->rb_right;
		}
	}
	if (vma)
		vmacache_update(addr, vma);
	return vma;
}

struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr,
				     struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	if (vma) {
		*pprev = vma->vm_prev;
	} else {
		struct rb_node *rb = mm->mm_rb.rb_node;

		*pprev = nullptr;
		while (rb) {
			*pprev = rb_vma(rb);
			rb = rb->rb_right;
		}
	}
	return vma;
}

struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr,
					     unsigned long end_addr)
{
	struct vm_area_struct *vma = find_vma(mm, start_addr);

	if (vma && end_addr <= vma->vm_start)
		vma = nullptr;
	return vma;
}

/*
 * Both searches pad the length with the worst-case slack of the alignment
 * and look for a gap that starts at or below *high and ends at or above
 * *low; -ENOMEM when no such gap can exist.
 */
static int unmapped_area_window(const struct vm_unmapped_area_info *info, unsigned long *length,
				unsigned long *low, unsigned long *high)
{
	*length = info->length + info->align_mask;
	if (*length < info->length || info->high_limit < *length)
		return -ENOMEM;
	*high = info->high_limit - *length;
	if (info->low_limit > *high)
		return -ENOMEM;
	*low = info->low_limit + *length;
	return 0;
}

unsigned long unmapped_area(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long length, low_limit, high_limit, gap_start, gap_end;

	if (unmapped_area_window(info, &length, &low_limit, &high_limit))
		return -ENOMEM;

	if (!mm->mm_rb.rb_node)
		goto check_highest;
	vma = rb_vma(mm->mm_rb.rb_node);
	if (vma->rb_subtree_gap < length)
		goto check_highest;

	for (;;) {
		/* The lowest gap lies left, if it ends high enough. */
		gap_end = vma->vm_start;
		if (gap_end >= low_limit && vma->vm_rb.rb_left) {
			struct vm_area_struct *left = rb_vma(vma->vm_rb.rb_left);

			if (left->rb_subtree_gap >= length) {
				vma = left;
				continue;
			}
		}
		gap_start = vma->vm_prev ? vma->vm_prev->vm_end : 0;
check_current:
		/* Every later gap starts even higher. */
		if (gap_start > high_limit)
			return -ENOMEM;
		if (gap_end >= low_limit && gap_end - gap_start >= length)
			goto found;

		if (vma->vm_rb.rb_right) {
			struct vm_area_struct *right = rb_vma(vma->vm_rb.rb_right);

			if (right->rb_subtree_gap >= length) {
				vma = right;
				continue;
			}
		}

		/* Climb to the next node that was not visited yet. */
		for (;;) {
			struct rb_node *prev = &vma->vm_rb;

			if (!rb_parent(prev))
				goto check_highest;
			vma = rb_vma(rb_parent(prev));
			if (prev == vma->vm_rb.rb_left) {
				gap_start = vma->vm_prev->vm_end;
				gap_end = vma->vm_start;
				goto check_current;
			}
		}
	}

check_highest:
	gap_start = mm->highest_vm_end;
	if (gap_start > high_limit)
		return -ENOMEM;
found:
	if (gap_start < info->low_limit)
		gap_start = info->low_limit;
	gap_start += (info->align_offset - gap_start) & info->align_mask;
	return gap_start;
}

unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long length, low_limit, high_limit, gap_start, gap_end;

	if (unmapped_area_window(info, &length, &low_limit, &high_limit))
		return -ENOMEM;

	/* Free space above the last area needs no walk. */
	gap_end = info->high_limit;
	gap_start = mm->highest_vm_end;
	if (gap_start <= high_limit)
		goto found_highest;

	if (!mm->mm_rb.rb_node)
		return -ENOMEM;
	vma = rb_vma(mm->mm_rb.rb_node);
	if (vma->rb_subtree_gap < length)
		return -ENOMEM;

	for (;;) {
		/* The highest gap lies right, if it starts low enough. */
		gap_start = vma->vm_prev ? vma->vm_prev->vm_end : 0;
		if (gap_start <= high_limit && vma->vm_rb.rb_right) {
			struct vm_area_struct *right = rb_vma(vma->vm_rb.rb_right);

			if (right->rb_subtree_gap >= length) {
				vma = right;
				continue;
			}
		}
check_current:
		/* Every remaining gap ends even lower. */
		gap_end = vma->vm_start;
		if (gap_end < low_limit)
			return -ENOMEM;
		if (gap_start <= high_limit && gap_end - gap_start >= length)
			goto found;

		if (vma->vm_rb.rb_left) {
			struct vm_area_struct *left = rb_vma(vma->vm_rb.rb_left);

			if (left->rb_subtree_gap >= length) {
				vma = left;
				continue;
			}
		}

		for (;;) {
			struct rb_node *prev = &vma->vm_rb;

			if (!rb_parent(prev))
				return -ENOMEM;
			vma = rb_vma(rb_parent(prev));
			if (prev == vma->vm_rb.rb_right) {
				gap_start = vma->vm_prev ? vma->vm_prev->vm_end : 0;
				goto check_current;
			}
		}
	}

found:
	if (gap_end > info->high_limit)
		gap_end = info->high_limit;
found_highest:
	gap_end -= info->length;
	gap_end -= (gap_end - info->align_offset) & info->align_mask;
	return gap_end;
}

KOVRA_END_DECLS
