/* Per-task delay accounting. */
#ifndef KOVRA_DELAYACCT_H
#define KOVRA_DELAYACCT_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Block-I/O delay accounting of the current task. */
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(void);
/* The current task waits for a page to come back from swap. */
#define DELAYACCT_PF_SWAPIN	0x00000001
void delayacct_set_flag(int flag);
void delayacct_clear_flag(int flag);
KOVRA_END_DECLS

#endif
