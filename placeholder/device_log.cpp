/* The device model's logging: not built yet.  No driver is bound to a
 * device, so the driver name is empty; a device is named by its initial
 * name. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/device.h>

KOVRA_BEGIN_DECLS

const char *dev_driver_string(const struct device *dev)
{
	return "";
}

const char *dev_name(const struct device *dev)
{
	return dev && dev->init_name ? dev->init_name : "";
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

void dev_err(const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (dev)
		printk(KERN_ERR "%s %s: %pV", dev_driver_string(dev), dev_name(dev), &vaf);
	else
		printk(KERN_ERR "(NULL device *): %pV", &vaf);
	va_end(args);
}

KOVRA_END_DECLS
