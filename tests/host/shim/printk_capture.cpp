/* Host stand-in for printk and early_printk: formats with the kernel's own
 * vsnprintf and appends to a log that tests read and clear.  A message's
 * level prefix stays in the text, so that tests can check levels too; the
 * continuation marker goes, so that a line printed in pieces reads whole. */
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

void early_printk(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

} // namespace kovra
