/* Host stand-in for printk, for the page-table tests: formats with the
 * kernel's own formatter into a log that tests read and clear.  The level
 * prefix stays in the text. */
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <string>

namespace kovra {

std::string host_log;

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	return n;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

} // namespace kovra
