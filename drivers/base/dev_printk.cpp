/* Log messages about a device: prefixed with the driver (or bus, or
 * class) name and the device name, and carrying a dictionary that names
 * the subsystem and the device for log readers. */
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/export.h>
#include <kovra/kdev_t.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

const char *dev_driver_string(const struct device *dev)
{
	/* A concurrent unbind may clear it: read it once. */
	struct device_driver *drv = READ_ONCE(dev->driver);

	if (drv)
		return drv->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}
EXPORT_SYMBOL(dev_driver_string);

/* "SUBSYSTEM=...\0DEVICE=..." into hdr; its length without a final NUL,
 * or 0 for a device of no subsystem or one whose names do not fit. */
static size_t create_syslog_header(const struct device *dev, char *hdr, size_t hdrlen)
{
	const char *subsys;
	size_t pos = 0;

	if (dev->class_)
		subsys = dev->class_->name;
	else if (dev->bus)
		subsys = dev->bus->name;
	else
		return 0;

	pos += (size_t)snprintf(hdr + pos, hdrlen - pos, "SUBSYSTEM=%s", subsys);
	if (pos >= hdrlen)
		goto overflow;
	/* The NUL that snprintf wrote separates the two entries. */
	pos++;

	if (MAJOR(dev->devt)) {
		char c = strcmp(subsys, "block") == 0 ? 'b' : 'c';

		pos += (size_t)snprintf(hdr + pos, hdrlen - pos, "DEVICE=%c%u:%u", c,
					MAJOR(dev->devt), MINOR(dev->devt));
	} else {
		pos += (size_t)snprintf(hdr + pos, hdrlen - pos, "DEVICE=+%s:%s", subsys,
					dev_name(dev));
	}
	if (pos >= hdrlen)
		goto overflow;
	return pos;

overflow:
	WARN(1, "%s %s: device/subsystem name too long", dev_driver_string(dev), dev_name(dev));
	return 0;
}

int dev_vprintk_emit(int level, const struct device *dev, const char *fmt, va_list args)
{
	char hdr[128];
	size_t hdrlen = 0;

	if (dev)
		hdrlen = create_syslog_header(dev, hdr, sizeof(hdr));
	return vprintk_emit(0, level, hdrlen ? hdr : nullptr, hdrlen, fmt, args);
}
EXPORT_SYMBOL(dev_vprintk_emit);

int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = dev_vprintk_emit(level, dev, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(dev_printk_emit);

/* level is a kernel-log level string: its second byte is the digit. */
static void __dev_printk(const char *level, const struct device *dev, struct va_format *vaf)
{
	if (dev)
		dev_printk_emit(level[1] - '0', dev, "%s %s: %pV", dev_driver_string(dev),
				dev_name(dev), vaf);
	else
		printk("%s(NULL device *): %pV", level, vaf);
}

void dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	__dev_printk(level, dev, &vaf);
	va_end(args);
}
EXPORT_SYMBOL(dev_printk);

#define define_dev_printk_level(func, kern_level)                          \
	void func(const struct device *dev, const char *fmt, ...)           \
	{                                                                   \
		struct va_format vaf;                                       \
		va_list args;                                               \
                                                                            \
		va_start(args, fmt);                                        \
		vaf.fmt = fmt;                                              \
		vaf.va = &args;                                             \
		__dev_printk(kern_level, dev, &vaf);                        \
		va_end(args);                                               \
	}                                                                   \
	EXPORT_SYMBOL(func);

define_dev_printk_level(dev_emerg, KERN_EMERG)
define_dev_printk_level(dev_alert, KERN_ALERT)
define_dev_printk_level(dev_crit, KERN_CRIT)
define_dev_printk_level(dev_err, KERN_ERR)
define_dev_printk_level(dev_warn, KERN_WARNING)
define_dev_printk_level(dev_notice, KERN_NOTICE)
define_dev_printk_level(_dev_info, KERN_INFO)

KOVRA_END_DECLS
