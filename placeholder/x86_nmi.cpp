/* NMI handling: not built yet.  NMIs are not taken apart from the early
 * handler, which ignores them, so there is nothing to pause. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

static int ignore_nmis;

void stop_nmi(void)
{
	ignore_nmis++;
}

void restart_nmi(void)
{
	ignore_nmis--;
}

KOVRA_END_DECLS
