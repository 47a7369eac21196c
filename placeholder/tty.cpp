/* Terminal layer: not built yet; nobody polls the console list. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void console_sysfs_notify(void) {}

KOVRA_END_DECLS
