/* The direct-call buffer of the /proc self-tests. */
#include "kt_proc_seq.h"
#include <kovra/cred.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

struct kt_proc_seq *kt_proc_seq_new(size_t size)
{
	/* One byte more than the routines may fill, for the terminator. */
	struct kt_proc_seq *s = (struct kt_proc_seq *)kzalloc(sizeof(*s) + size + 1, GFP_KERNEL);

	if (!s)
		return nullptr;
	s->m.buf = s->buf;
	s->m.size = size;
	s->file.f_cred = current_cred();
	s->m.file = &s->file;
	return s;
}

void kt_proc_seq_free(struct kt_proc_seq *s)
{
	kfree(s);
}

void kt_proc_seq_reset(struct kt_proc_seq *s)
{
	s->m.count = 0;
	s->m.pad_until = 0;
}

const char *kt_proc_seq_text(struct kt_proc_seq *s)
{
	s->buf[s->m.count] = 0;
	return s->buf;
}

KOVRA_END_DECLS
