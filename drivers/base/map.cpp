/* Device-number maps.  Each bucket (a major number modulo 255) keeps its
 * records in ascending order of range width, so a walk meets the
 * narrowest registration that covers a number first; a range spanning
 * several majors has one record in each bucket it touches, allocated as
 * one array. */
#include <kovra/kobj_map.h>
#include <kovra/kobject.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/slab.h>
#include <kovra/errno.h>


#define KOBJ_MAP_BUCKETS 255

struct probe {
	struct probe *next;
	u32 dev;		/* dev_t */
	unsigned long range;
	struct module *owner;
	struct kobject *(*get)(u32 dev, int *index, void *data);
	int (*lock)(u32 dev, void *data);
	void *data;
};

struct kobj_map {
	struct probe *probes[KOBJ_MAP_BUCKETS];
	struct mutex *lock;
};

KOVRA_BEGIN_DECLS

static unsigned int buckets_touched(dev_t dev, unsigned long range)
{
	unsigned long last = (unsigned long)dev + range - 1;
	unsigned long n = (last >> MINORBITS) - MAJOR(dev) + 1;

	return n > KOBJ_MAP_BUCKETS ? KOBJ_MAP_BUCKETS : (unsigned int)n;
}

int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *owner,
	     kobj_probe_t *get, int (*lock)(dev_t dev, void *data), void *data)
{
	unsigned int n = buckets_touched(dev, range);
	unsigned int index = MAJOR(dev);
	struct probe *p;

	p = (struct probe *)kmalloc_array(n, sizeof(*p), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++) {
		p[i].next = nullptr;
		p[i].owner = owner;
		p[i].get = get;
		p[i].lock = lock;
		p[i].dev = dev;
		p[i].range = range;
		p[i].data = data;
	}
	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++, index++) {
		struct probe **s = &domain->probes[index % KOBJ_MAP_BUCKETS];

		/* Equal widths: the newest goes first. */
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p[i].next = *s;
		*s = &p[i];
	}
	mutex_unlock(domain->lock);
	return 0;
}

void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned int n = buckets_touched(dev, range);
	unsigned int index = MAJOR(dev);
	struct probe *found = nullptr;

	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++, index++) {
		for (struct probe **s = &domain->probes[index % KOBJ_MAP_BUCKETS]; *s;
		     s = &(*s)->next) {
			struct probe *p = *s;

			if (p->dev == dev && p->range == range) {
				*s = p->next;
				if (!found)
					found = p;
				break;
			}
		}
	}
	mutex_unlock(domain->lock);
	kfree(found);
}

struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (struct probe *p = domain->probes[MAJOR(dev) % KOBJ_MAP_BUCKETS]; p; p = p->next) {
		struct kobject *(*get)(dev_t, int *, void *);
		struct module *owner;
		struct kobject *kobj;
		void *data;

		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		/* Only strictly narrower ranges than one already asked. */
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		owner = p->owner;
		data = p->data;
		get = p->get;
		best = p->range - 1;
		*index = (int)(dev - p->dev);
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		kobj = get(dev, index, data);
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	struct kobj_map *p = (struct kobj_map *)kmalloc(sizeof(*p), GFP_KERNEL);
	struct probe *base = (struct probe *)kzalloc(sizeof(*base), GFP_KERNEL);

	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (int i = 0; i < KOBJ_MAP_BUCKETS; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}

KOVRA_END_DECLS
