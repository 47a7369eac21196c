/* The taint mask of the panic and warning code: not built yet.  Taints are
 * recorded so that nothing is lost when the reports that print them
 * arrive; lock debugging does not exist, so there is nothing to switch
 * off. */
#include <kovra/kernel.h>
#include <kovra/taint.h>

KOVRA_BEGIN_DECLS

unsigned long tainted_mask;

void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok)
{
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

KOVRA_END_DECLS
