/* Library state used before its owners are built: the oops nesting count
 * (raised while an oops is printed) and lock debugging, which does not
 * exist yet. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

int oops_in_progress;

/* Lock debugging was never on. */
int debug_locks_off(void)
{
	return 0;
}

KOVRA_END_DECLS
