/* Sequential files: not built yet.  No /proc or debugfs file can be
 * opened, so nothing can ask for output and there is nowhere to put it. */
#include <kovra/kernel.h>

struct seq_file;

KOVRA_BEGIN_DECLS

void seq_printf(struct seq_file *m, const char *fmt, ...) {}

KOVRA_END_DECLS
