/* Lock debugging's master switch.  Anything that makes lock reports
 * untrustworthy turns it off for good; the first to do so also makes the
 * console print everything, since a report is probably on its way. */
#include <kovra/kernel.h>
#include <kovra/debug_locks.h>
#include <kovra/export.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

int debug_locks = 1;
int debug_locks_silent;

int debug_locks_off(void)
{
	if (__debug_locks_off() && !debug_locks_silent) {
		if (console_loglevel)
			console_loglevel = 15;
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(debug_locks_off);

KOVRA_END_DECLS
