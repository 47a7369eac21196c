/* The slow path of a reference count that went wrong: pin it saturated
 * so that its object leaks instead of being freed under a reference, and
 * say so once for each kind of fault. */
#include <kovra/refcount.h>
#include <kovra/bug.h>
#include <kovra/kernel.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static const char *const refcount_fault[] = {
	[REFCOUNT_ADD_OVF] = "saturated; leaking memory.",
	[REFCOUNT_ADD_UAF] = "addition on 0; use-after-free.",
	[REFCOUNT_SUB_UAF] = "underflow; use-after-free.",
	[REFCOUNT_DEC_LEAK] = "decrement hit 0; leaking memory.",
};

static bool refcount_warned[ARRAY_SIZE(refcount_fault)];

void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	r->refs.set_relaxed(REFCOUNT_SATURATED);
	/* Like WARN_ONCE: two first faults at once may both print. */
	if (!refcount_warned[t]) {
		refcount_warned[t] = true;
		WARN(1, "refcount_t: %s\n", refcount_fault[t]);
	}
}
EXPORT_SYMBOL(refcount_warn_saturate);

KOVRA_END_DECLS
