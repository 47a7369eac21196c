/* The device model's logging: not built yet.  No device can exist, so
 * the names are empty and a message goes to the log as it stands. */
#include <kovra/kernel.h>
#include <kovra/printk.h>

struct device;

KOVRA_BEGIN_DECLS

const char *dev_driver_string(const struct device *dev)
{
	return "";
}

const char *dev_name(const struct device *dev)
{
	return "";
}

int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_emit(0, level, nullptr, 0, fmt, args);
	va_end(args);
	return r;
}

KOVRA_END_DECLS
