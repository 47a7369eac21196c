/* A sequential-file buffer for calling /proc show routines directly, with
 * a file whose credentials are the caller's (the routines map ids into
 * the opener's user namespace). */
#ifndef KOVRA_TESTS_KT_PROC_SEQ_H
#define KOVRA_TESTS_KT_PROC_SEQ_H

#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include "../../fs/proc/internal.h"
#include "../../fs/proc/task_status.h"

struct kt_proc_seq {
	struct seq_file m;
	struct file file;
	char buf[];
};

KOVRA_BEGIN_DECLS
/* A buffer of size bytes; null when no memory. */
struct kt_proc_seq *kt_proc_seq_new(size_t size);
void kt_proc_seq_free(struct kt_proc_seq *s);
/* Empties the buffer for the next routine. */
void kt_proc_seq_reset(struct kt_proc_seq *s);
/* What the routines wrote, as a string. */
const char *kt_proc_seq_text(struct kt_proc_seq *s);
KOVRA_END_DECLS

#endif
