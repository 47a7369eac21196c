/* Host stand-ins for the data-structure library's tests: kernel messages
 * are counted and the last one kept so that tests can check them, and the
 * few scheduler, preemption and CPU-hotplug services the code calls do
 * nothing.  Fatal errors and warnings come from bug.cpp. */
#include <kovra/bug.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

int libds_printk_count;
char libds_last_printk[512];
struct notifier_block *libds_cpu_notifier;

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(libds_last_printk, sizeof(libds_last_printk), fmt, ap);
	va_end(ap);
	libds_printk_count++;
	return n;
}

int _cond_resched(void)
{
	return 0;
}

int register_cpu_notifier(struct notifier_block *nb)
{
	libds_cpu_notifier = nb;
	return 0;
}

} // namespace kovra
