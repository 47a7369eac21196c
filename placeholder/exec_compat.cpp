/* Program execution for 32-bit processes: not built yet.  The personality
 * bits forced on such processes are kept here for the option that sets
 * them. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

unsigned int force_personality32;

KOVRA_END_DECLS
