/* Host stand-in for printk, for the page-table tests: formats with the
 * kernel's own formatter into a log that tests read and clear.  The level
 * prefix stays in the text; the continuation marker goes. */
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <string>

namespace kovra {

std::string host_log;

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;

	/* A line printed in pieces reads whole. */
	if (text[0] == KERN_SOH_ASCII && text[1] == 'c')
		text += 2;
	host_log += text;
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
