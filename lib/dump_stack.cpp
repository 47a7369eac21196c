/* Stack dumps, serialised across CPUs so that two dumps never interleave.
 * A CPU that faults while dumping may dump again: the lock remembers its
 * owner and lets the same CPU in. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>

struct task_struct;

KOVRA_BEGIN_DECLS

/* The CPU that is dumping, -1 when none. */
static atomic_t dump_lock = { -1 };

static void __dump_stack(void)
{
	dump_stack_print_info(KERN_DEFAULT);
	show_stack(nullptr, nullptr);
}

void dump_stack(void)
{
	unsigned long flags;
	bool was_locked;
	int old, cpu;

	for (;;) {
		local_irq_save(flags);
		cpu = smp_processor_id();
		old = -1;
		if (dump_lock.try_cmpxchg_acquire(&old, cpu)) {
			was_locked = false;
			break;
		}
		if (old == cpu) {
			was_locked = true;
			break;
		}
		local_irq_restore(flags);
		cpu_relax();
	}

	__dump_stack();

	if (!was_locked)
		dump_lock.set_release(-1);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(dump_stack);

KOVRA_END_DECLS
