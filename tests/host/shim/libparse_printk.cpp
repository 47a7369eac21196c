/* Host stand-in for printk that keeps what was printed: formatted with the
 * kernel's own vsnprintf, appended to libparse_log. */
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <string>

namespace kovra {

std::string libparse_log;

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	libparse_log += buf;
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
