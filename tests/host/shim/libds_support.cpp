/* Host stand-ins for the data-structure library's tests: a BUG aborts (for
 * death tests), warnings and kernel messages are counted and their text
 * kept so that tests can check them, and the few scheduler, preemption and
 * CPU-hotplug services the code calls do nothing. */
#include <kovra/bug.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

int host_warn_count;
char libds_last_warning[512];
int libds_printk_count;
char libds_last_printk[512];
struct notifier_block *libds_cpu_notifier;
int __preempt_count_boot;

void kovra_host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "Kernel panic - not syncing: ");
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(libds_last_warning, sizeof(libds_last_warning), fmt, ap);
	va_end(ap);
	host_warn_count++;
}

void warn_slowpath_null(const char *file, int line)
{
	libds_last_warning[0] = 0;
	host_warn_count++;
}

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
