/* Managed device resources.
 *
 * Every record lives in one allocation: a node header followed by the
 * caller's data, and the caller only ever holds the data pointer.  A
 * device keeps its records oldest first; releasing walks them back
 * newest first.  Groups are a pair of marker nodes that bracket a stretch
 * of the list so that it can be undone alone. */
#include <kovra/device.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <stdarg.h>
#include "base.h"

KOVRA_BEGIN_DECLS

struct devres_node {
	struct list_head entry;
	dr_release_t release;
};

struct devres {
	struct devres_node node;
	alignas(8) unsigned char data[];
};

static void group_open_release(struct device *dev, void *res) {}
static void group_close_release(struct device *dev, void *res) {}

struct devres_group {
	struct devres_node node[2];
	void *id;
	int color;
};

static struct devres *node_to_devres(struct devres_node *node)
{
	return container_of(node, struct devres, node);
}

static struct devres *data_to_devres(void *res)
{
	return (struct devres *)((unsigned char *)res - offsetof(struct devres, data));
}

/* The group a marker belongs to, or null for an ordinary node. */
static struct devres_group *node_to_group(struct devres_node *node)
{
	if (node->release == group_open_release)
		return container_of(node, struct devres_group, node[0]);
	if (node->release == group_close_release)
		return container_of(node, struct devres_group, node[1]);
	return nullptr;
}

static struct devres_node *entry_node(struct list_head *pos)
{
	return list_entry(pos, struct devres_node, entry);
}

static void add_dr(struct device *dev, struct devres_node *node)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	struct devres *dr;

	if (size > SIZE_MAX - sizeof(*dr))
		return nullptr;
	dr = (struct devres *)kmalloc_node(sizeof(*dr) + size, gfp | __GFP_ZERO, nid);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr->data;
}
EXPORT_SYMBOL_GPL(devres_alloc_node);

void devres_free(void *res)
{
	if (res) {
		struct devres *dr = data_to_devres(res);

		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}
EXPORT_SYMBOL_GPL(devres_free);

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = data_to_devres(res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}
EXPORT_SYMBOL_GPL(devres_add);

/* The newest matching record before pos (the list head: the newest of
 * all).  Drivers mostly look for what they added last.  Called with the
 * list lock held. */
static struct devres *find_dr_before(struct device *dev, struct list_head *pos,
				     dr_release_t release, dr_match_t match, void *match_data)
{
	/* Walk the links, not the records: the list head lives in the device
	 * and no record may be formed from it. */
	for (pos = pos->prev; pos != &dev->devres_head; pos = pos->prev) {
		struct devres_node *node = entry_node(pos);
		struct devres *dr;

		if (node->release != release)
			continue;
		dr = node_to_devres(node);
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

static struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match,
			      void *match_data)
{
	return find_dr_before(dev, &dev->devres_head, release, match, match_data);
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}
EXPORT_SYMBOL_GPL(devres_find);

void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = data_to_devres(new_res);
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_dr(dev, &new_dr->node);
		dr = new_dr;
		new_res = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	devres_free(new_res);
	return dr->data;
}
EXPORT_SYMBOL_GPL(devres_get);

void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, release, match, match_data);
	if (dr)
		list_del_init(&dr->node.entry);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}
EXPORT_SYMBOL_GPL(devres_remove);

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}
EXPORT_SYMBOL_GPL(devres_destroy);

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}
EXPORT_SYMBOL_GPL(devres_release);

void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match,
			 void *match_data, void (*fn)(struct device *, void *, void *), void *data)
{
	struct devres *dr;
	unsigned long flags;

	if (!fn)
		return;
	spin_lock_irqsave(&dev->devres_lock, flags);
	for (dr = find_dr(dev, release, match, match_data); dr;
	     dr = find_dr_before(dev, &dr->node.entry, release, match, match_data))
		fn(dev, dr->data, data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}
EXPORT_SYMBOL_GPL(devres_for_each_res);

/* Moves the ordinary nodes from first up to end onto todo, and the groups
 * lying wholly inside that stretch after them; returns the number of
 * ordinary nodes moved. */
static int remove_nodes(struct device *dev, struct list_head *first, struct list_head *end,
			struct list_head *todo)
{
	int cnt = 0, nr_groups = 0;
	struct list_head *cur;

	/* First pass: ordinary nodes go to todo; group colors start at 0. */
	cur = first;
	while (cur != end) {
		struct devres_node *node = entry_node(cur);
		struct devres_group *grp;

		cur = cur->next;
		grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	/* Second pass: only markers remain between first and end.  A group
	 * whose color reaches 2 lies wholly inside the stretch (both markers
	 * seen, or an open group's opening marker) and goes with it. */
	cur = first;
	while (cur != end) {
		struct devres_node *node = entry_node(cur);
		struct devres_group *grp;

		cur = cur->next;
		grp = node_to_group(node);
		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

/* Called with the list lock held, which it drops. */
static int release_nodes(struct device *dev, struct list_head *first, struct list_head *end,
			 unsigned long flags)
	__releases(dev->devres_lock)
{
	LIST_HEAD(todo);
	int cnt;

	cnt = remove_nodes(dev, first, end, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	/* Newest first: the to-do list is walked from its tail. */
	while (!list_empty(&todo)) {
		struct devres_node *node = entry_node(todo.prev);
		struct devres_group *grp = node_to_group(node);

		list_del_init(&node->entry);
		if (grp) {
			kfree(grp);
		} else {
			struct devres *dr = node_to_devres(node);

			node->release(dev, dr->data);
			kfree(dr);
		}
	}
	return cnt;
}

/* Takes or releases dev->devres_lock on some paths only: not checked. */
int devres_release_all(struct device *dev)
	__no_thread_safety_analysis
{
	unsigned long flags;

	/* A device that never went through device_initialize. */
	if (WARN_ON(!dev->devres_head.next))
		return -ENODEV;
	spin_lock_irqsave(&dev->devres_lock, flags);
	return release_nodes(dev, dev->devres_head.next, &dev->devres_head, flags);
}

void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	struct devres_group *grp;
	unsigned long flags;

	grp = (struct devres_group *)kmalloc(sizeof(*grp), gfp);
	if (!grp)
		return nullptr;
	grp->node[0].release = group_open_release;
	grp->node[1].release = group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	grp->id = id ? id : grp;
	grp->color = 0;

	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &grp->node[0]);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return grp->id;
}
EXPORT_SYMBOL_GPL(devres_open_group);

/* Newest first; a null id finds the newest group still open.  Called with
 * the list lock held. */
static struct devres_group *find_group(struct device *dev, void *id)
{
	struct list_head *pos;

	for (pos = dev->devres_head.prev; pos != &dev->devres_head; pos = pos->prev) {
		struct devres_node *node = entry_node(pos);
		struct devres_group *grp;

		if (node->release != group_open_release)
			continue;
		grp = container_of(node, struct devres_group, node[0]);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

void devres_close_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}
EXPORT_SYMBOL_GPL(devres_close_group);

void devres_remove_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->node[0].entry);
		list_del_init(&grp->node[1].entry);
	} else {
		WARN_ON(1);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	kfree(grp);
}
EXPORT_SYMBOL_GPL(devres_remove_group);

/* Takes or releases dev->devres_lock on some paths only: not checked. */
int devres_release_group(struct device *dev, void *id)
	__no_thread_safety_analysis
{
	struct devres_group *grp;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp) {
		struct list_head *first = &grp->node[0].entry;
		struct list_head *end = &dev->devres_head;

		if (!list_empty(&grp->node[1].entry))
			end = grp->node[1].entry.next;
		return release_nodes(dev, first, end, flags);
	}
	WARN_ON(1);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(devres_release_group);

/* Managed memory: freeing the record frees the memory, so release has
 * nothing left to do. */
static void devm_kmalloc_release(struct device *dev, void *res) {}

static int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	return res == data;
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	struct devres *dr;

	if (size > SIZE_MAX - sizeof(*dr))
		return nullptr;
	/* The caller's flags as given: zeroed only when asked for. */
	dr = (struct devres *)kmalloc_node(sizeof(*dr) + size, gfp, dev_to_node(dev));
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = devm_kmalloc_release;
	devres_add(dev, dr->data);
	return dr->data;
}
EXPORT_SYMBOL_GPL(devm_kmalloc);

void devm_kfree(struct device *dev, void *p)
{
	WARN_ON(devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, p));
}
EXPORT_SYMBOL_GPL(devm_kfree);

void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}
EXPORT_SYMBOL_GPL(devm_kmemdup);

char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	return (char *)devm_kmemdup(dev, s, strlen(s) + 1, gfp);
}
EXPORT_SYMBOL_GPL(devm_kstrdup);

char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	int len;
	char *p;

	va_copy(aq, ap);
	len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);
	if (len < 0)
		return nullptr;
	p = (char *)devm_kmalloc(dev, (size_t)len + 1, gfp);
	if (!p)
		return nullptr;
	vsnprintf(p, (size_t)len + 1, fmt, ap);
	return p;
}
EXPORT_SYMBOL_GPL(devm_kvasprintf);

char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = devm_kvasprintf(dev, gfp, fmt, ap);
	va_end(ap);
	return p;
}
EXPORT_SYMBOL_GPL(devm_kasprintf);

struct pages_devres {
	unsigned long addr;
	unsigned int order;
};

static void devm_pages_release(struct device *dev, void *res)
{
	struct pages_devres *devres = (struct pages_devres *)res;

	free_pages(devres->addr, devres->order);
}

static int devm_pages_match(struct device *dev, void *res, void *p)
{
	return ((struct pages_devres *)res)->addr == ((struct pages_devres *)p)->addr;
}

unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp, unsigned int order)
{
	struct pages_devres *devres;
	unsigned long addr;

	addr = __get_free_pages(gfp, order);
	if (!addr)
		return 0;
	devres = (struct pages_devres *)devres_alloc(devm_pages_release, sizeof(*devres),
						      GFP_KERNEL);
	if (!devres) {
		free_pages(addr, order);
		return 0;
	}
	devres->addr = addr;
	devres->order = order;
	devres_add(dev, devres);
	return addr;
}
EXPORT_SYMBOL_GPL(devm_get_free_pages);

void devm_free_pages(struct device *dev, unsigned long addr)
{
	struct pages_devres devres = { .addr = addr, .order = 0 };

	WARN_ON(devres_release(dev, devm_pages_release, devm_pages_match, &devres));
}
EXPORT_SYMBOL_GPL(devm_free_pages);

struct action_devres {
	void *data;
	void (*action)(void *);
};

static void devm_action_release(struct device *dev, void *res)
{
	struct action_devres *devres = (struct action_devres *)res;

	devres->action(devres->data);
}

static int devm_action_match(struct device *dev, void *res, void *p)
{
	struct action_devres *devres = (struct action_devres *)res;
	struct action_devres *target = (struct action_devres *)p;

	return devres->action == target->action && devres->data == target->data;
}

int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres *devres;

	devres = (struct action_devres *)devres_alloc(devm_action_release, sizeof(*devres),
						       GFP_KERNEL);
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}
EXPORT_SYMBOL_GPL(devm_add_action);

void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { .data = data, .action = action };

	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}
EXPORT_SYMBOL_GPL(devm_remove_action);

KOVRA_END_DECLS
