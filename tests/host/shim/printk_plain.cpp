/* Host stand-in for printk formatted by the host's vsnprintf, appended
 * to a log that tests read and clear (level prefixes stay in the text). */
#include <string>
#include <kovra/printk.h>
#include <stdarg.h>
#include <stdio.h>

namespace kovra {

std::string host_log;

int printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;

	va_start(ap, fmt);
	int n = ::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_log += buf;
	return n;
}

} // namespace kovra
