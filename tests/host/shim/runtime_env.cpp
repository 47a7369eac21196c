/* Host stand-ins for what the runtime services use of the rest of the
 * kernel: a settable start-up state and tick counter, printk collected in
 * runtime_log (formatted with the kernel's own vsnprintf; level markers
 * stay in the text), and the services of subsystems that do not exist on
 * the host. */
#include <string>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>

namespace kovra {

enum system_states system_state = SYSTEM_RUNNING;
volatile unsigned long jiffies;

std::string runtime_log;

int vprintk(const char *fmt, va_list args)
{
	char buf[4096];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	runtime_log += buf;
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

int host_deferred_printks;
int printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	host_deferred_printks++;
	return n;
}

int host_vmalloc_syncs;
void vmalloc_sync_all(void)
{
	host_vmalloc_syncs++;
}

} // namespace kovra
