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

#endif
