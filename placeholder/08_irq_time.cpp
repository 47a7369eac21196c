/* Interrupt core, softirqs, time and timers: the parts that are not built
 * yet.
 *
 *
 * POSIX CPU-time timers: not built yet. */
#include <kovra/interrupt.h>
#include <asm/paravirt.h>
#include <kovra/bottom_half.h>
#include <kovra/kernel.h>
#include <kovra/tick.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include "../kernel/irq/internals.h"
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/smp.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <kovra/interrupt.h>
#include <kovra/timer.h>
#include <kovra/hrtimer.h>
#include <kovra/clockchips.h>
#include <kovra/posix-timers.h>
#include <kovra/timekeeping.h>

KOVRA_BEGIN_DECLS

{
	return false;
}


KOVRA_END_DECLS
