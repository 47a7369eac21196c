/* Resource trees: not built yet.  This stand-in keeps the two roots and
 * enters records into them with the tree rules (sorted, disjoint children
 * inside their parent; insertion descends into a covering node and adopts
 * the nodes the new one covers), so that what start-up code enters now is
 * in place when the full implementation arrives.  Start-up runs on one
 * processor, so no lock is taken yet. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/ioport.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

struct resource iomem_resource = { 0, ~(resource_size_t)0, "PCI mem", RESF_MEM };
struct resource ioport_resource = { 0, 0xffff, "PCI IO", RESF_IO };

/* Links new_ as a child of root; returns null, or the conflict (root
 * itself when new_ does not fit in it). */
static struct resource *__request_resource(struct resource *root, struct resource *new_)
{
	resource_size_t start = new_->start, end = new_->end;
	struct resource **p = &root->child;

	if (end < start || start < root->start || end > root->end)
		return root;

	for (;;) {
		struct resource *tmp = *p;

		if (!tmp || tmp->start > end) {
			new_->sibling = tmp;
			*p = new_;
			new_->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

int request_resource(struct resource *root, struct resource *new_)
{
	return __request_resource(root, new_) ? -EBUSY : 0;
}

static struct resource *__insert_resource(struct resource *parent, struct resource *new_)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, new_);
		if (!first || first == parent)
			return first;
		if (WARN_ON(first == new_))
			return first;
		/* Descend only into a node that strictly covers new_. */
		if (first->start > new_->start || first->end < new_->end)
			break;
		if (first->start == new_->start && first->end == new_->end)
			break;
	}

	/* new_ must cover every node it meets. */
	for (next = first;; next = next->sibling) {
		if (next->start < new_->start || next->end > new_->end)
			return next;
		if (!next->sibling || next->sibling->start > new_->end)
			break;
	}

	new_->parent = parent;
	new_->sibling = next->sibling;
	new_->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_;

	if (parent->child == first) {
		parent->child = new_;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_;
	}
	return nullptr;
}

int insert_resource(struct resource *parent, struct resource *new_)
{
	return __insert_resource(parent, new_) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(struct resource *root, struct resource *new_)
{
	if (new_->parent)
		return;

	for (;;) {
		struct resource *conflict = __insert_resource(root, new_);

		if (!conflict || conflict == root)
			return;
		/* Entered already (a warning was given): nothing to grow. */
		if (conflict == new_)
			return;
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
}

static struct resource *alloc_busy(resource_size_t start, resource_size_t end, const char *name)
{
	struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_ATOMIC);

	if (res) {
		res->name = name;
		res->start = start;
		res->end = end;
		res->flags = RESF_BUSY;
		res->desc = IORES_DESC_NONE;
	}
	return res;
}

void reserve_region_with_split(struct resource *root, resource_size_t start,
			       resource_size_t end, const char *name)
{
	if (start > end)
		return;
	if (start < root->start || end > root->end) {
		printk(KERN_ERR "resource: requested range [0x%llx-0x%llx] not in root %s\n",
		       (unsigned long long)start, (unsigned long long)end, root->name);
		if (start > root->end || end < root->start)
			return;
		start = max(start, root->start);
		end = min(end, root->end);
		printk(KERN_ERR "resource: fixing request to [0x%llx-0x%llx]\n",
		       (unsigned long long)start, (unsigned long long)end);
	}

	/* Every free stretch of [start, end] between the children of root
	 * becomes one busy record. */
	resource_size_t cur = start;
	for (struct resource *c = root->child;; c = c->sibling) {
		if (c && c->end < cur)
			continue;
		if (!c || c->start > cur) {
			resource_size_t piece_end = (c && c->start <= end) ? c->start - 1 : end;
			struct resource *res = alloc_busy(cur, piece_end, name);

			if (!res)
				return;
			__request_resource(root, res);
		}
		if (!c || c->start > end || c->end >= end)
			return;
		cur = c->end + 1;
	}
}

/*
 * System RAM look-ups, until the resource code lands: the top-level
 * "System RAM" records of the memory tree that start-up entered, walked in
 * address order.  Whole pages only; a record holding none ends the walk
 * while nothing has been reported yet, as the full walk does.
 */
#define SYSTEM_RAM_FLAGS (RESF_SYSTEM_RAM | RESF_MEM | RESF_BUSY)

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	u64 start = (u64)start_pfn << PAGE_SHIFT;
	u64 end = ((u64)(start_pfn + nr_pages) << PAGE_SHIFT) - 1;
	int ret = -1;

	for (struct resource *p = iomem_resource.child; p && start < end; p = p->sibling) {
		if ((p->flags & SYSTEM_RAM_FLAGS) != SYSTEM_RAM_FLAGS)
			continue;
		if (p->end < start || p->start > end)
			continue;
		u64 s = max((u64)p->start, start), e = min((u64)p->end, end);
		unsigned long pfn = (unsigned long)((s + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long end_pfn = (unsigned long)((e + 1) >> PAGE_SHIFT);

		if (end_pfn > pfn)
			ret = func(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = e + 1;
	}
	return ret;
}

static int __is_ram(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	return 1;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

/* The check only warns: nothing is reported until the resource code
 * lands. */
int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	return 0;
}

/* Until the resource code lands the checks are strict, as by default: a
 * busy record reaching into the page claims it. */
static struct resource *r_next(struct resource *p)
{
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

int iomem_is_exclusive(u64 addr)
{
	addr &= PAGE_MASK;
	for (struct resource *p = iomem_resource.child; p; p = r_next(p)) {
		if (p->start >= addr + PAGE_SIZE)
			break;
		if (p->end < addr)
			continue;
		if (p->flags & RESF_BUSY)
			return 1;
	}
	return 0;
}

KOVRA_END_DECLS
