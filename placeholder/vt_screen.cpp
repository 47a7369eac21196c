/* Virtual consoles: not built yet, so no screen is blanked. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void unblank_screen(void) {}

KOVRA_END_DECLS
