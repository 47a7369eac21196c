/* Host stand-ins for the fatal report and the warnings: a BUG aborts (tests
 * check it with death tests), warnings are counted. */
#include <kovra/bug.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>

namespace kovra {

int host_warn_count;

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
	host_warn_count++;
}

void warn_slowpath_null(const char *file, int line)
{
	host_warn_count++;
}

} // namespace kovra
