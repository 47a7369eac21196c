/* Capabilities: not built yet.  Granting nothing is the safe answer: the
 * callers so far only decide whether to reveal kernel addresses. */
#include <kovra/capability.h>

KOVRA_BEGIN_DECLS

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return false;
}

KOVRA_END_DECLS
