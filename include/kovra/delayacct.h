/* Per-task delay accounting. */
#ifndef KOVRA_DELAYACCT_H
#define KOVRA_DELAYACCT_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* Block-I/O delay accounting of the current task. */
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(void);
/* The current task waits for a page to come back from swap. */
#define DELAYACCT_PF_SWAPIN	0x00000001
void delayacct_set_flag(int flag);
void delayacct_clear_flag(int flag);
/* The task's block-I/O delay in clock ticks; for a task with a record. */
u64 __delayacct_blkio_ticks(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
