/* Host stand-ins for the fatal report and the warnings: a BUG aborts (tests
 * check it with death tests), warnings are counted. */
#include <kovra/bug.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>

namespace kovra {

int host_warn_count;
/* The text of the last formatted warning (empty after a plain one). */
char host_last_warning[512];

void kovra_host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "Kernel panic - not syncing: ");
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(host_last_warning, sizeof(host_last_warning), fmt, ap);
	va_end(ap);
	host_warn_count++;
}

void warn_slowpath_null(const char *file, int line)
{
	host_last_warning[0] = 0;
	host_warn_count++;
}

} // namespace kovra
