/* Per-task delay accounting. */
#ifndef KOVRA_DELAYACCT_H
#define KOVRA_DELAYACCT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Block-I/O delay accounting of the current task. */
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(void);
KOVRA_END_DECLS

#endif
