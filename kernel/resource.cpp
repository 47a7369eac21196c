/* Resource trees: who owns which range of the physical memory space and of
 * the I/O-port space, and how the ranges nest.
 *
 * The children of a node are a list sorted by start, pairwise disjoint and
 * inside their parent.  Window nodes may be subdivided by later requests;
 * busy nodes are drivers' claims.  resource_lock guards both trees; nothing
 * sleeps under it and allocations under it are atomic. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/cmdline.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/nodemask.h>
#include <kovra/sched.h>
#include <kovra/wait.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

struct resource iomem_resource = { 0, ~(resource_size_t)0, "PCI mem", RESF_MEM };
EXPORT_SYMBOL(iomem_resource);

struct resource ioport_resource = { 0, 0xffff, "PCI IO", RESF_IO };
EXPORT_SYMBOL(ioport_resource);

int strict_iomem_checks = 1;

static DEFINE_RWLOCK(resource_lock);

/* Records that early boot code set up outside the slab allocator are
 * recycled here, never handed to it. */
static struct resource *bootmem_resource_free;
static DEFINE_SPINLOCK(bootmem_resource_lock);

/* Requests for a muxed region that is held sleep here. */
static DECLARE_WAIT_QUEUE_HEAD(muxed_resource_wait);

static bool from_slab(const void *p)
{
#ifndef KOVRA_HOST
	return PageSlab(virt_to_head_page(p));
#else
	return true;
#endif
}

static struct resource *alloc_resource(gfp_t flags)
{
	struct resource *res = nullptr;

	spin_lock(&bootmem_resource_lock);
	if (bootmem_resource_free) {
		res = bootmem_resource_free;
		bootmem_resource_free = res->sibling;
	}
	spin_unlock(&bootmem_resource_lock);

	if (res)
		memset(res, 0, sizeof(*res));
	else
		res = (struct resource *)kzalloc(sizeof(*res), flags);
	return res;
}

static void free_resource(struct resource *res)
{
	if (!res)
		return;
	if (from_slab(res)) {
		kfree(res);
	} else {
		spin_lock(&bootmem_resource_lock);
		res->sibling = bootmem_resource_free;
		bootmem_resource_free = res;
		spin_unlock(&bootmem_resource_lock);
	}
}

/* The next node in depth-first pre-order (siblings only when asked);
 * null after the last. */
static struct resource *next_resource(struct resource *p, bool sibling_only)
{
	if (sibling_only)
		return p->sibling;
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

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

/* Unlinks old; with release_child its subtree goes along, else its
 * children take its place in the parent's list. */
static int __release_resource(struct resource *old, bool release_child)
{
	struct resource **p;

	if (!old->parent)
		return -EINVAL;
	for (p = &old->parent->child; *p; p = &(*p)->sibling) {
		if (*p != old)
			continue;
		if (release_child || !old->child) {
			*p = old->sibling;
		} else {
			struct resource *chd = old->child;

			for (;;) {
				chd->parent = old->parent;
				if (!chd->sibling)
					break;
				chd = chd->sibling;
			}
			*p = old->child;
			chd->sibling = old->sibling;
			old->child = nullptr;
		}
		old->sibling = nullptr;
		old->parent = nullptr;
		return 0;
	}
	return -EINVAL;
}

static void __release_child_resources(struct resource *r)
{
	struct resource *p = r->child;

	r->child = nullptr;
	while (p) {
		struct resource *tmp = p;
		resource_size_t size;

		p = p->sibling;
		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);

		printk(KERN_DEBUG "release child resource %pR\n", tmp);
		/* Detached: keep the size, forget the place. */
		size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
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

static int __adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *tmp, *parent = res->parent;
	resource_size_t end = start + size - 1;

	if (parent) {
		if (start < parent->start || end > parent->end)
			return -EBUSY;
		if (res->sibling && res->sibling->start <= end)
			return -EBUSY;
		tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				return -EBUSY;
		}
	}
	for (tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			return -EBUSY;

	res->start = start;
	res->end = end;
	return 0;
}

/* ------------------------------------------------------- free space */

static resource_size_t simple_align_resource(void *data, const struct resource *avail,
					     resource_size_t size, resource_size_t align)
{
	return avail->start;
}

static void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

/* A gap between root's children (old counting as free) that holds size
 * bytes as the constraint wants; new_ gets the range. */
static int __find_resource(struct resource *root, struct resource *old, struct resource *new_,
			   resource_size_t size, struct resource_constraint *constraint)
{
	struct resource *this_ = root->child;
	struct resource tmp = *new_, avail, alloc;

	tmp.start = root->start;
	/* A first child at the very start of root leaves no gap before it. */
	if (this_ && this_->start == root->start) {
		tmp.start = (this_ == old) ? old->start : this_->end + 1;
		this_ = this_->sibling;
	}
	for (;;) {
		if (this_)
			tmp.end = (this_ == old) ? this_->end : this_->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end < tmp.start)
			goto next;

		resource_clip(&tmp, constraint->min, constraint->max);
		arch_remove_reservations(&tmp);

		/* Nothing to do if the aligned start overflowed. */
		avail.start = (tmp.start + constraint->align - 1) & ~(constraint->align - 1);
		if (avail.start >= tmp.start) {
			avail.end = tmp.end;
			avail.flags = new_->flags & ~RESF_UNSET;
			alloc.start = constraint->alignf(constraint->alignf_data, &avail, size,
							 constraint->align);
			alloc.end = alloc.start + size - 1;
			alloc.flags = avail.flags;
			if (resource_contains(&avail, &alloc)) {
				new_->start = alloc.start;
				new_->end = alloc.end;
				return 0;
			}
		}
next:
		if (!this_ || this_->end == root->end)
			break;
		if (this_ != old)
			tmp.start = this_->end + 1;
		this_ = this_->sibling;
	}
	return -EBUSY;
}

static int reallocate_resource(struct resource *root, struct resource *old,
			       resource_size_t newsize, struct resource_constraint *constraint)
{
	struct resource new_ = *old;
	int err;

	write_lock(&resource_lock);
	err = __find_resource(root, old, &new_, newsize, constraint);
	if (err)
		goto out;

	if (resource_contains(&new_, old)) {
		old->start = new_.start;
		old->end = new_.end;
		goto out;
	}
	if (old->child) {
		err = -EBUSY;
		goto out;
	}
	if (resource_contains(old, &new_)) {
		old->start = new_.start;
		old->end = new_.end;
	} else {
		__release_resource(old, true);
		*old = new_;
		/* The range was found free: entering it cannot conflict. */
		WARN_ON(__request_resource(root, old));
	}
out:
	write_unlock(&resource_lock);
	return err;
}

/* ------------------------------------------------------ the interface */

struct resource *request_resource_conflict(struct resource *root, struct resource *new_)
{
	struct resource *conflict;

	write_lock(&resource_lock);
	conflict = __request_resource(root, new_);
	write_unlock(&resource_lock);
	return conflict;
}

int request_resource(struct resource *root, struct resource *new_)
{
	return request_resource_conflict(root, new_) ? -EBUSY : 0;
}
EXPORT_SYMBOL(request_resource);

int release_resource(struct resource *old)
{
	int ret;

	write_lock(&resource_lock);
	ret = __release_resource(old, true);
	write_unlock(&resource_lock);
	return ret;
}
EXPORT_SYMBOL(release_resource);

int remove_resource(struct resource *old)
{
	int ret;

	write_lock(&resource_lock);
	ret = __release_resource(old, false);
	write_unlock(&resource_lock);
	return ret;
}
EXPORT_SYMBOL(remove_resource);

void release_child_resources(struct resource *r)
{
	write_lock(&resource_lock);
	__release_child_resources(r);
	write_unlock(&resource_lock);
}

int allocate_resource(struct resource *root, struct resource *new_, resource_size_t size,
		      resource_size_t min, resource_size_t max, resource_size_t align,
		      resource_alignf alignf, void *alignf_data)
{
	struct resource_constraint constraint;
	int err;

	if (!alignf)
		alignf = simple_align_resource;

	constraint.min = min;
	constraint.max = max;
	constraint.align = align;
	constraint.alignf = alignf;
	constraint.alignf_data = alignf_data;

	if (new_->parent)
		return reallocate_resource(root, new_, size, &constraint);

	write_lock(&resource_lock);
	err = __find_resource(root, nullptr, new_, size, &constraint);
	if (err >= 0 && __request_resource(root, new_))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}
EXPORT_SYMBOL(allocate_resource);

struct resource *lookup_resource(struct resource *root, resource_size_t start)
{
	struct resource *res;

	read_lock(&resource_lock);
	for (res = root->child; res; res = res->sibling)
		if (res->start == start)
			break;
	read_unlock(&resource_lock);
	return res;
}

struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_)
{
	struct resource *conflict;

	write_lock(&resource_lock);
	conflict = __insert_resource(parent, new_);
	write_unlock(&resource_lock);
	return conflict;
}

int insert_resource(struct resource *parent, struct resource *new_)
{
	return insert_resource_conflict(parent, new_) ? -EBUSY : 0;
}
EXPORT_SYMBOL(insert_resource);

void insert_resource_expand_to_fit(struct resource *root, struct resource *new_)
{
	if (new_->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *conflict = __insert_resource(root, new_);

		if (!conflict || conflict == root)
			break;
		/* Entered already (a warning was given): nothing to grow. */
		if (conflict == new_)
			break;
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
	write_unlock(&resource_lock);
}

int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	int result;

	write_lock(&resource_lock);
	result = __adjust_resource(res, start, size);
	write_unlock(&resource_lock);
	return result;
}
EXPORT_SYMBOL(adjust_resource);

resource_size_t resource_alignment(struct resource *res)
{
	switch (res->flags & (RESF_SIZE_ALIGNED | RESF_START_ALIGNED)) {
	case RESF_SIZE_ALIGNED:
		return resource_size(res);
	case RESF_START_ALIGNED:
		return res->start;
	default:
		return 0;
	}
}

static struct resource *alloc_busy(resource_size_t start, resource_size_t end, const char *name)
{
	struct resource *res = alloc_resource(GFP_ATOMIC);

	if (res) {
		res->name = name;
		res->start = start;
		res->end = end;
		res->flags = RESF_BUSY;
		res->desc = IORES_DESC_NONE;
	}
	return res;
}

static void __reserve_region_with_split(struct resource *root, resource_size_t start,
					resource_size_t end, const char *name)
{
	struct resource *res = alloc_busy(start, end, name), *next_res = nullptr;
	struct resource *parent = root, *conflict;

	if (!res)
		return;

	for (;;) {
		conflict = __request_resource(parent, res);
		if (!conflict) {
			if (!next_res)
				break;
			res = next_res;
			next_res = nullptr;
			continue;
		}

		/* The conflict covers the whole range: nothing left here. */
		if (conflict->start <= res->start && conflict->end >= res->end) {
			free_resource(res);
			WARN_ON(next_res);
			break;
		}

		if (conflict->start > res->start) {
			end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < end) {
				next_res = alloc_busy(conflict->end + 1, end, name);
				if (!next_res) {
					free_resource(res);
					break;
				}
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

void reserve_region_with_split(struct resource *root, resource_size_t start,
			       resource_size_t end, const char *name)
{
	bool abort = false;

	write_lock(&resource_lock);
	if (root->start > start || root->end < end) {
		printk(KERN_ERR "resource: requested range [0x%llx-0x%llx] not in root %pr\n",
		       (unsigned long long)start, (unsigned long long)end, root);
		if (start > root->end || end < root->start) {
			abort = true;
		} else {
			if (end > root->end)
				end = root->end;
			if (start < root->start)
				start = root->start;
			printk(KERN_ERR "resource: fixing request to [0x%llx-0x%llx]\n",
			       (unsigned long long)start, (unsigned long long)end);
		}
		dump_stack();
	}
	if (!abort)
		__reserve_region_with_split(root, start, end, name);
	write_unlock(&resource_lock);
}

/* Claiming driver regions: the busy node goes into the deepest window
 * that holds the whole range; an overlap with a busy node, or a range that
 * straddles a window, is a conflict, except that a muxed region is waited
 * for. */
struct resource *__request_region(struct resource *parent, resource_size_t start,
				  resource_size_t n, const char *name, int flags)
{
	wait_queue_t wait = __WAITQUEUE_INITIALIZER(wait, current);
	struct resource *res = alloc_resource(GFP_KERNEL);

	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *conflict;

		res->flags = (parent->flags & (RESF_TYPE_MASK | RESF_SYSTEM_RAM)) | RESF_BUSY |
			     (unsigned long)flags;
		res->desc = parent->desc;

		conflict = __request_resource(parent, res);
		if (!conflict)
			break;
		if (conflict != parent && !(conflict->flags & RESF_BUSY)) {
			parent = conflict;
			continue;
		}
		if ((conflict->flags & (unsigned long)flags & RESF_MUXED) != 0) {
			add_wait_queue(&muxed_resource_wait, &wait);
			write_unlock(&resource_lock);
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
			remove_wait_queue(&muxed_resource_wait, &wait);
			write_lock(&resource_lock);
			continue;
		}
		/* Uhhuh, that didn't work out.. */
		free_resource(res);
		res = nullptr;
		break;
	}
	write_unlock(&resource_lock);
	return res;
}
EXPORT_SYMBOL(__request_region);

void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	struct resource **p = &parent->child;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *res = *p;

		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & RESF_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			if (res->flags & RESF_MUXED)
				wake_up_all(&muxed_resource_wait);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n",
	       (unsigned long long)start, (unsigned long long)end);
}
EXPORT_SYMBOL(__release_region);

int release_mem_region_adjustable(struct resource *parent, resource_size_t start,
				  resource_size_t size)
{
	struct resource **p, *res, *new_res;
	resource_size_t end = start + size - 1;
	int ret = -EINVAL;

	if (start < parent->start || end > parent->end)
		return ret;

	/* The spare record for a split, allocated before the lock. */
	new_res = alloc_resource(GFP_KERNEL);

	p = &parent->child;
	write_lock(&resource_lock);
	while ((res = *p)) {
		if (res->start >= end)
			break;

		/* Look for the next resource if it does not fit into. */
		if (res->start > start || res->end < end) {
			p = &res->sibling;
			continue;
		}
		if (!(res->flags & RESF_MEM))
			break;
		if (!(res->flags & RESF_BUSY)) {
			p = &res->child;
			continue;
		}

		if (res->start == start && res->end == end) {
			*p = res->sibling;
			free_resource(res);
			ret = 0;
		} else if (res->start == start && res->end != end) {
			ret = __adjust_resource(res, end + 1, res->end - end);
		} else if (res->start != start && res->end == end) {
			ret = __adjust_resource(res, res->start, start - res->start);
		} else {
			/* Strictly inside: split in two. */
			if (!new_res) {
				ret = -ENOMEM;
				break;
			}
			new_res->name = res->name;
			new_res->start = end + 1;
			new_res->end = res->end;
			new_res->flags = res->flags;
			new_res->desc = res->desc;
			new_res->parent = res->parent;
			new_res->sibling = res->sibling;
			new_res->child = nullptr;

			ret = __adjust_resource(res, res->start, start - res->start);
			if (ret)
				break;
			res->sibling = new_res;
			new_res = nullptr;
		}
		break;
	}
	write_unlock(&resource_lock);
	free_resource(new_res);
	return ret;
}

/* --------------------------------------------------- managed requests */

struct region_devres {
	struct resource *parent;
	resource_size_t start;
	resource_size_t n;
};

static void devm_region_release(struct device *dev, void *res)
{
	struct region_devres *this_ = (struct region_devres *)res;

	__release_region(this_->parent, this_->start, this_->n);
}

static int devm_region_match(struct device *dev, void *res, void *match_data)
{
	struct region_devres *this_ = (struct region_devres *)res;
	struct region_devres *match = (struct region_devres *)match_data;

	return this_->parent == match->parent && this_->start == match->start &&
	       this_->n == match->n;
}

static void devm_resource_release(struct device *dev, void *ptr)
{
	release_resource(*(struct resource **)ptr);
}

static int devm_resource_match(struct device *dev, void *res, void *data)
{
	return *(struct resource **)res == data;
}

struct resource *__devm_request_region(struct device *dev, struct resource *parent,
				       resource_size_t start, resource_size_t n, const char *name)
{
	struct region_devres *dr;
	struct resource *res;

	dr = (struct region_devres *)devres_alloc_node(devm_region_release, sizeof(*dr), GFP_KERNEL,
						       NUMA_NO_NODE);
	if (!dr)
		return nullptr;

	dr->parent = parent;
	dr->start = start;
	dr->n = n;

	res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}
EXPORT_SYMBOL(__devm_request_region);

void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
			   resource_size_t n)
{
	struct region_devres match_data = { parent, start, n };

	__release_region(parent, start, n);
	WARN_ON(devres_destroy(dev, devm_region_release, devm_region_match, &match_data));
}
EXPORT_SYMBOL(__devm_release_region);

int devm_request_resource(struct device *dev, struct resource *root, struct resource *new_)
{
	struct resource *conflict, **ptr;

	ptr = (struct resource **)devres_alloc_node(devm_resource_release, sizeof(*ptr), GFP_KERNEL,
						    NUMA_NO_NODE);
	if (!ptr)
		return -ENOMEM;

	*ptr = new_;

	conflict = request_resource_conflict(root, new_);
	if (conflict) {
		dev_err(dev, "resource collision: %pR conflicts with %s %pR\n", new_, conflict->name,
			conflict);
		devres_free(ptr);
		return -EBUSY;
	}

	devres_add(dev, ptr);
	return 0;
}
EXPORT_SYMBOL(devm_request_resource);

void devm_release_resource(struct device *dev, struct resource *new_)
{
	WARN_ON(devres_release(dev, devm_resource_release, devm_resource_match, new_));
}
EXPORT_SYMBOL(devm_release_resource);

/* ------------------------------------------------- memory tree walks */

/* Clips res to the first node (from the top level, or all levels) that has
 * its flags and desc and overlaps it: 0, or -1 when there is none. */
static int find_next_iomem_res(struct resource *res, unsigned long desc,
			       bool first_level_children_only)
{
	resource_size_t start = res->start, end = res->end;
	struct resource *p;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, first_level_children_only)) {
		if ((p->flags & res->flags) != res->flags)
			continue;
		if (desc != IORES_DESC_NONE && desc != p->desc)
			continue;
		if (p->start > end) {
			p = nullptr;
			break;
		}
		if (p->end >= start && p->start < end)
			break;
	}
	read_unlock(&resource_lock);
	if (!p)
		return -1;
	if (res->start < p->start)
		res->start = p->start;
	if (res->end > p->end)
		res->end = p->end;
	return 0;
}

/* func for every piece of [start, end] found, until one returns non-zero. */
static int walk_iomem(struct resource *res, unsigned long desc, bool first_level_children_only,
		      void *arg, int (*func)(u64, u64, void *))
{
	u64 orig_end = res->end;
	int ret = -1;

	while (res->start < res->end && !find_next_iomem_res(res, desc, first_level_children_only)) {
		ret = func(res->start, res->end, arg);
		if (ret)
			break;
		res->start = res->end + 1;
		res->end = orig_end;
	}
	return ret;
}

#define SYSTEM_RAM_FLAGS (RESF_SYSTEM_RAM | RESF_MEM | RESF_BUSY)

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(u64, u64, void *))
{
	struct resource res = {};

	res.start = start;
	res.end = end;
	res.flags = flags;
	return walk_iomem(&res, desc, false, arg, func);
}

int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(u64, u64, void *))
{
	struct resource res = {};

	res.start = start;
	res.end = end;
	res.flags = SYSTEM_RAM_FLAGS;
	return walk_iomem(&res, IORES_DESC_NONE, true, arg, func);
}

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	struct resource res = {};
	u64 orig_end;
	int ret = -1;

	res.start = (u64)start_pfn << PAGE_SHIFT;
	res.end = ((u64)(start_pfn + nr_pages) << PAGE_SHIFT) - 1;
	res.flags = SYSTEM_RAM_FLAGS;
	orig_end = res.end;
	while (res.start < res.end && !find_next_iomem_res(&res, IORES_DESC_NONE, true)) {
		unsigned long pfn = (unsigned long)((res.start + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long end_pfn = (unsigned long)((res.end + 1) >> PAGE_SHIFT);

		if (end_pfn > pfn)
			ret = func(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		res.start = res.end + 1;
		res.end = orig_end;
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
EXPORT_SYMBOL_GPL(page_is_ram);

int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	resource_size_t end = start + size - 1;
	int type = 0, other = 0;

	read_lock(&resource_lock);
	for (struct resource *p = iomem_resource.child; p; p = p->sibling) {
		bool is_type = (p->flags & flags) == flags &&
			       (desc == IORES_DESC_NONE || desc == p->desc);
		int hits = (start >= p->start && start <= p->end) +
			   (end >= p->start && end <= p->end) +
			   (p->start >= start && p->end <= end);

		if (is_type)
			type += hits;
		else
			other += hits;
	}
	read_unlock(&resource_lock);

	if (other == 0)
		return type ? REGION_INTERSECTS : REGION_DISJOINT;
	return type ? REGION_MIXED : REGION_DISJOINT;
}
EXPORT_SYMBOL_GPL(region_intersects);

int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	int err = 0;

	read_lock(&resource_lock);
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start >= addr + size || p->end < addr)
			continue;
		if ((p->start >> PAGE_SHIFT) <= (addr >> PAGE_SHIFT) &&
		    (p->end >> PAGE_SHIFT) >= ((addr + size - 1) >> PAGE_SHIFT))
			continue;
		/* Drivers' claims may map a part of a window. */
		if (p->flags & RESF_BUSY)
			continue;
		printk(KERN_WARNING "resource sanity check: requesting [mem %#010llx-%#010llx], which spans more than %s %pR\n",
		       (unsigned long long)addr, (unsigned long long)(addr + size - 1), p->name, p);
		err = -1;
		break;
	}
	read_unlock(&resource_lock);
	return err;
}

int iomem_is_exclusive(u64 addr)
{
	int err = 0;

	if (!strict_iomem_checks)
		return 0;
	addr &= PAGE_MASK;
	read_lock(&resource_lock);
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start >= addr + PAGE_SIZE)
			break;
		if (p->end < addr)
			continue;
		if (p->flags & RESF_BUSY) {
			err = 1;
			break;
		}
	}
	read_unlock(&resource_lock);
	return err;
}

struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size)
{
	struct resource_entry *entry;

	entry = (struct resource_entry *)kzalloc(sizeof(*entry) + extra_size, GFP_KERNEL);
	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}
EXPORT_SYMBOL(resource_list_create_entry);

void resource_list_free(struct list_head *head)
{
	struct resource_entry *entry, *tmp;

	list_for_each_entry_safe(entry, tmp, head, node) {
		list_del(&entry->node);
		kfree(entry);
	}
}
EXPORT_SYMBOL(resource_list_free);

/* ------------------------------------------------------- boot options */

static struct resource reserve[MAXRESERVE];
static int reserved;

int reserve_setup(char *str)
{
	for (;;) {
		unsigned int io_start, io_num;
		int x = reserved;
		struct resource *parent;

		if (get_option(&str, (int *)&io_start) != 2)
			break;
		if (get_option(&str, (int *)&io_num) == 0)
			break;
		if (x < MAXRESERVE) {
			struct resource *res = reserve + x;

			/* Ports below 64K, memory above. */
			parent = io_start < 0x10000 ? &ioport_resource : &iomem_resource;
			res->name = "reserved";
			res->start = io_start;
			res->end = (u32)(io_start + io_num - 1);
			res->flags = RESF_BUSY;
			res->desc = IORES_DESC_NONE;
			res->child = nullptr;
			if (request_resource(parent, res) == 0)
				reserved = x + 1;
		}
	}
	return 1;
}
__setup("reserve=", reserve_setup);

static int __init strict_iomem(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", strict_iomem);

/* ------------------------------------------------ /proc/iomem, ioports */

enum { MAX_IORES_LEVEL = 5 };

static void *r_next(struct seq_file *m, void *v, loff_t *pos)
{
	(*pos)++;
	return next_resource((struct resource *)v, false);
}

static void *r_start(struct seq_file *m, loff_t *pos)
	__acquires_shared(resource_lock)
{
	struct resource *p = (struct resource *)m->private_;
	loff_t l = 0;

	read_lock(&resource_lock);
	for (p = p->child; p && l < *pos; p = next_resource(p, false))
		l++;
	return p;
}

static void r_stop(struct seq_file *m, void *v)
	__releases_shared(resource_lock)
{
	read_unlock(&resource_lock);
}

static int r_show(struct seq_file *m, void *v)
{
	struct resource *root = (struct resource *)m->private_;
	struct resource *r = (struct resource *)v, *p;
	int width = root->end < 0x10000 ? 4 : 8;
	unsigned long long start, end;
	int depth;

	for (depth = 0, p = r; depth < MAX_IORES_LEVEL; depth++, p = p->parent)
		if (p->parent == root)
			break;

	/* Only administrators see where things are. */
	if (file_ns_capable(m->file, &init_user_ns, CAP_SYS_ADMIN)) {
		start = r->start;
		end = r->end;
	} else {
		start = end = 0;
	}

	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, start, width, end,
		   r->name ? r->name : "<BAD>");
	return 0;
}

static const struct seq_operations resource_op = {
	.start = r_start,
	.stop = r_stop,
	.next = r_next,
	.show = r_show,
};

static int resource_open(struct inode *inode, struct file *file, struct resource *root)
{
	int res = seq_open(file, &resource_op);

	if (!res)
		((struct seq_file *)file->private_data)->private_ = root;
	return res;
}

static int ioports_open(struct inode *inode, struct file *file)
{
	return resource_open(inode, file, &ioport_resource);
}

static int iomem_open(struct inode *inode, struct file *file)
{
	return resource_open(inode, file, &iomem_resource);
}

static const struct file_operations proc_ioports_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ioports_open,
	.release = seq_release,
};

static const struct file_operations proc_iomem_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = iomem_open,
	.release = seq_release,
};

static int __init ioresources_init(void)
{
	proc_create("ioports", 0, nullptr, &proc_ioports_operations);
	proc_create("iomem", 0, nullptr, &proc_iomem_operations);
	return 0;
}
__initcall(ioresources_init);

KOVRA_END_DECLS
