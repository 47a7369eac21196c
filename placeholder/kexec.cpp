/* Crash-dump information note: not built yet, so lines for it are
 * dropped. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void vmcoreinfo_append_str(const char *fmt, ...) {}

KOVRA_END_DECLS
