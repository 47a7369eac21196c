/* Reference counts whose last put runs a release function.  The count is
 * a refcount_t: a get on a freed object or a put too many warns and leaks
 * the object instead of freeing it twice. */
#ifndef KOVRA_KREF_H
#define KOVRA_KREF_H

#include <kovra/refcount.h>

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n) { .refcount = REFCOUNT_INIT(n) }

static inline void kref_init(struct kref *kref)
{
	kref->refcount.set(1);
}

static inline unsigned int kref_read(const struct kref *kref)
{
	return (unsigned int)kref->refcount.read();
}

static inline void kref_get(struct kref *kref)
{
	kref->refcount.inc();
}

/* 1 when this was the last reference and release ran. */
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (kref->refcount.dec_and_test()) {
		release(kref);
		return 1;
	}
	return 0;
}

/* Takes a reference unless the object is already on its way out (its
 * count reached 0 and release runs or ran); 1 when it took one. */
static inline int kref_get_unless_zero(struct kref *kref)
{
	return kref->refcount.inc_not_zero();
}

#endif
