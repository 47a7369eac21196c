/* Host stand-in for printk and early_printk: formats with the kernel's own
 * vsnprintf and appends to a log that tests read and clear.  The level
 * prefix stays in the text, so that tests can check levels too. */
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <string>

namespace kovra {

std::string e820_host_log;

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);

	e820_host_log += buf;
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

void early_printk(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

} // namespace kovra
