/* Per-task delay accounting: time spent waiting for block I/O, for pages
 * coming back from swap and for direct reclaim, with counts.  A task
 * without a record (accounting off: "nodelayacct") measures nothing. */
#ifndef KOVRA_DELAYACCT_H
#define KOVRA_DELAYACCT_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct task_struct;
struct taskstats;

/* The current block-I/O wait is a swap-in. */
#define DELAYACCT_PF_SWAPIN	0x00000001
/* The task waits for block I/O. */
#define DELAYACCT_PF_BLKIO	0x00000002

struct task_delay_info {
	spinlock_t lock;
	unsigned int flags;
	u64 blkio_start;	/* monotonic ns at the start of the wait */
	u64 blkio_delay;	/* ns */
	u64 swapin_delay;	/* ns */
	u32 blkio_count;
	u32 swapin_count;
	u64 freepages_start;
	u64 freepages_delay;
	u32 freepages_count;
};

KOVRA_BEGIN_DECLS
/* 1 unless the boot option "nodelayacct" was given. */
extern int delayacct_on;

/* A new task's record (left null when it cannot be had); and its end. */
void __delayacct_tsk_init(struct task_struct *tsk);
void delayacct_tsk_free(struct task_struct *tsk);

/* Around a block-I/O or swap-in wait of the current task (with a record). */
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(void);
/* Around direct reclaim by the current task; nothing without a record. */
void delayacct_freepages_start(void);
void delayacct_freepages_end(void);
/* Marks the current task's next block-I/O wait as a swap-in, or not. */
void delayacct_set_flag(int flag);
void delayacct_clear_flag(int flag);

/* Adds the task's delays to a statistics record; 0. */
int __delayacct_add_tsk(struct taskstats *d, struct task_struct *tsk);
/* The task's block-I/O plus swap-in delay in clock ticks; for a task with
 * a record. */
u64 __delayacct_blkio_ticks(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
