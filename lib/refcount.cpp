/* The slow path of a reference count that went wrong: pin it saturated
 * so that its object leaks instead of being freed under a reference, and
 * say so once. */
#include <kovra/refcount.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	r->refs.set_relaxed(REFCOUNT_SATURATED);

	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
	case REFCOUNT_ADD_OVF:
		WARN_ONCE(1, "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_UAF:
		WARN_ONCE(1, "refcount_t: addition on 0; use-after-free.\n");
		break;
	case REFCOUNT_SUB_UAF:
		WARN_ONCE(1, "refcount_t: underflow; use-after-free.\n");
		break;
	case REFCOUNT_DEC_LEAK:
		WARN_ONCE(1, "refcount_t: decrement hit 0; leaking memory.\n");
		break;
	}
}
EXPORT_SYMBOL(refcount_warn_saturate);

KOVRA_END_DECLS
