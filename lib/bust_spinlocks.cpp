/* Oops-time console mode: while oops_in_progress is non-zero, console
 * drivers may ignore locks that the dying code might hold, so that the
 * report gets out. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/panic.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

int oops_in_progress;

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
		return;
	}
	unblank_screen();
	console_unblank();
	if (--oops_in_progress == 0)
		wake_up_klogd();
}

KOVRA_END_DECLS
