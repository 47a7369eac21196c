/* What a task has moved through the read and write calls. */
#ifndef KOVRA_TASK_IO_ACCOUNTING_H
#define KOVRA_TASK_IO_ACCOUNTING_H

#include <kovra/types.h>

struct task_io_accounting {
	u64 rchar;			/* bytes read */
	u64 wchar;			/* bytes written */
	u64 syscr;			/* read calls */
	u64 syscw;			/* write calls */
	u64 read_bytes;			/* bytes the storage layer fetched */
	u64 write_bytes;		/* bytes the storage layer was sent */
	u64 cancelled_write_bytes;	/* dirtied, then truncated away */
};

static inline void task_io_accounting_add(struct task_io_accounting *dst,
					  const struct task_io_accounting *src)
{
	dst->rchar += src->rchar;
	dst->wchar += src->wchar;
	dst->syscr += src->syscr;
	dst->syscw += src->syscw;
	dst->read_bytes += src->read_bytes;
	dst->write_bytes += src->write_bytes;
	dst->cancelled_write_bytes += src->cancelled_write_bytes;
}

#endif
