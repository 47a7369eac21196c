/* Host stand-ins for the GUID and dynamic-disk readers: the dynamic-disk
 * message routine in the form the kernel prints it, and the random source
 * that the UUID library carries along (no reader asks it for anything). */
#include <kovra/partitions.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <stdarg.h>

namespace kovra {

void _ldm_printk(const char *level, const char *function, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk("%s%s(): %pV\n", level, function, &vaf);
	va_end(args);
}

void get_random_bytes(void *buf, int nbytes)
{
	for (int i = 0; i < nbytes; i++)
		((u8 *)buf)[i] = (u8)i;
}

void prandom_bytes(void *buf, size_t nbytes)
{
	get_random_bytes(buf, (int)nbytes);
}

} // namespace kovra
