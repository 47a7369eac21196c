/*
 * Congruent areas for the per-CPU allocator: one area per group of CPUs,
 * all at fixed distances from a common base, placed as high in the window
 * as they fit.  The search runs downwards from the highest end of any
 * freed range, so that per-CPU chunks gather at the top while vmalloc
 * fills the window from the bottom.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include "vmalloc_internal.h"

KOVRA_BEGIN_DECLS

static struct vmap_area *node_to_va(struct rb_node *n)
{
	return n ? rb_entry(n, struct vmap_area, rb_node) : nullptr;
}

/*
 * The areas around the address end: the busy area ending exactly there,
 * or else its neighbours by end address.  *pnext ends above end, *pprev
 * at or below it; false when the tree is empty.
 */
static bool pvm_find_next_prev(unsigned long end, struct vmap_area **pnext,
			       struct vmap_area **pprev)
{
	struct rb_node *n = vmap_area_root.rb_node;
	struct vmap_area *va = nullptr;

	while (n) {
		va = rb_entry(n, struct vmap_area, rb_node);
		if (end < va->va_end)
			n = n->rb_left;
		else if (end > va->va_end)
			n = n->rb_right;
		else
			break;
	}
	if (!va)
		return false;

	if (va->va_end > end) {
		*pnext = va;
		*pprev = node_to_va(rb_prev(&va->rb_node));
	} else {
		*pprev = va;
		*pnext = node_to_va(rb_next(&va->rb_node));
	}
	return true;
}

/*
 * The highest aligned end below next's start (or the usable end) that
 * prev does not reach over, stepping next and prev down as needed.
 */
static unsigned long pvm_determine_end(struct vmap_area **pnext, struct vmap_area **pprev,
				       unsigned long align)
{
	const unsigned long usable_end = VMALLOC_END & ~(align - 1);
	unsigned long addr;

	if (*pnext)
		addr = min((*pnext)->va_start & ~(align - 1), usable_end);
	else
		addr = usable_end;

	while (*pprev && (*pprev)->va_end > addr) {
		*pnext = *pprev;
		*pprev = node_to_va(rb_prev(&(*pnext)->rb_node));
	}
	return addr;
}

struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes,
				     int nr_vms, size_t align)
{
	const unsigned long usable_start = ALIGN(VMALLOC_START, align);
	const unsigned long usable_end = VMALLOC_END & ~(align - 1);
	struct vmap_area **vas, *prev, *next;
	struct vm_struct **vms;
	int area, area2, last_area, term_area;
	unsigned long base, start, end, last_end;
	bool purged = false;

	BUG_ON((align & ~PAGE_MASK) || !vmalloc_is_pow2(align));

	/* The areas must be aligned and apart; the highest one is the last. */
	for (last_area = 0, area = 0; area < nr_vms; area++) {
		start = offsets[area];
		end = start + sizes[area];

		BUG_ON(!IS_ALIGNED(start, align));
		BUG_ON(!IS_ALIGNED((unsigned long)sizes[area], align));

		if (start > offsets[last_area])
			last_area = area;

		for (area2 = 0; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];

			if (area2 == area)
				continue;
			BUG_ON(start2 < end && end2 > start);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];

	if (usable_end - usable_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = (struct vm_struct **)kcalloc(nr_vms, sizeof(vms[0]), GFP_KERNEL);
	vas = (struct vmap_area **)kcalloc(nr_vms, sizeof(vas[0]), GFP_KERNEL);
	if (!vas || !vms)
		goto err_free2;

	for (area = 0; area < nr_vms; area++) {
		vas[area] = (struct vmap_area *)kzalloc(sizeof(struct vmap_area), GFP_KERNEL);
		vms[area] = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), GFP_KERNEL);
		if (!vas[area] || !vms[area])
			goto err_free;
	}
retry:
	spin_lock(&vmap_area_lock);

	/* Start with the last area at the highest place it could go. */
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];

	if (!pvm_find_next_prev(vmap_area_pcpu_hole, &next, &prev)) {
		base = usable_end - last_end;
		goto found;
	}
	base = pvm_determine_end(&next, &prev, align) - end;

	for (;;) {
		BUG_ON(next && next->va_end <= base + end);
		BUG_ON(prev && prev->va_end > base + end);

		/* Below the window; compared after adding last_end, so that a
		 * base that wrapped below zero is caught too. */
		if (base + last_end < usable_start + last_end) {
			spin_unlock(&vmap_area_lock);
			if (!purged) {
				purge_vmap_area_lazy();
				purged = true;
				goto retry;
			}
			goto err_free;
		}

		/* next overlaps the current area: go below it. */
		if (next && next->va_start < base + end) {
			base = pvm_determine_end(&next, &prev, align) - end;
			term_area = area;
			continue;
		}

		/* prev overlaps it: step down over prev. */
		if (prev && prev->va_end > base + start) {
			next = prev;
			prev = node_to_va(rb_prev(&next->rb_node));
			base = pvm_determine_end(&next, &prev, align) - end;
			term_area = area;
			continue;
		}

		/* This one fits; the next one down, until every area has fit
		 * since base last moved. */
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			break;
		start = offsets[area];
		end = start + sizes[area];
		pvm_find_next_prev(base + end, &next, &prev);
	}
found:
	for (area = 0; area < nr_vms; area++) {
		struct vmap_area *va = vas[area];

		va->va_start = base + offsets[area];
		va->va_end = va->va_start + sizes[area];
		__insert_vmap_area(va);
	}
	vmap_area_pcpu_hole = base + offsets[last_area];
	spin_unlock(&vmap_area_lock);

	for (area = 0; area < nr_vms; area++)
		setup_vmalloc_vm(vms[area], vas[area], VM_AREA_ALLOC,
				 (const void *)&pcpu_get_vm_areas);
	kfree(vas);
	return vms;

err_free:
	for (area = 0; area < nr_vms; area++) {
		kfree(vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

KOVRA_END_DECLS
