/* Lockup detectors: not built yet, so there is nothing to keep quiet. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void touch_nmi_watchdog(void) {}

KOVRA_END_DECLS
