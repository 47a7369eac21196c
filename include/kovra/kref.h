/* Reference counts whose last put runs a release function. */
#ifndef KOVRA_KREF_H
#define KOVRA_KREF_H

#include <kovra/types.h>

struct kref {
	atomic_t refcount;
};

static inline void kref_init(struct kref *kref)
{
	__atomic_store_n(&kref->refcount.counter, 1, __ATOMIC_RELAXED);
}

static inline unsigned int kref_read(const struct kref *kref)
{
	return (unsigned int)__atomic_load_n(&kref->refcount.counter, __ATOMIC_RELAXED);
}

static inline void kref_get(struct kref *kref)
{
	__atomic_fetch_add(&kref->refcount.counter, 1, __ATOMIC_RELAXED);
}

/* 1 when this was the last reference and release ran. */
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (__atomic_sub_fetch(&kref->refcount.counter, 1, __ATOMIC_ACQ_REL) == 0) {
		release(kref);
		return 1;
	}
	return 0;
}

#endif
