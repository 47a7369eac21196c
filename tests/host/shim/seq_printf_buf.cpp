/* seq_printf for tests of code that only formats records into a
 * seq_file's buffer: the kernel's formatter into m->buf.  An overflow fills
 * the buffer, which is how the real one marks a record to be retried with
 * a larger buffer. */
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <stdarg.h>

namespace kovra {

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list ap;
	size_t room;
	int len;

	if (!m->buf || m->count >= m->size)
		return;
	room = m->size - m->count;
	va_start(ap, fmt);
	len = vsnprintf(m->buf + m->count, room, fmt, ap);
	va_end(ap);
	m->count = (size_t)len < room ? m->count + (size_t)len : m->size;
}

} // namespace kovra
