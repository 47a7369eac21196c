/* Performance events: the parts that are not built yet. */
#include <asm/perf_event.h>
#include <kovra/perf_event.h>
#include <kovra/hw_breakpoint.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/perf_event.h>

KOVRA_BEGIN_DECLS

void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr) {}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void perf_event_init(void) {}

/* No counter is programmed, so the APIC's counter entry stays masked. */
void perf_events_lapic_init(void) {}
/* No performance events. */
void perf_event_task_tick(void) {}

/* No task owns a counter, so there is nothing to stop or restart. */
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No sampling event records mappings. */
void perf_event_mmap(struct vm_area_struct *vma) {}

KOVRA_END_DECLS

#include <kovra/perf_event.h>

KOVRA_BEGIN_DECLS

/* No breakpoint event has a reader yet. */
void perf_bp_event(struct perf_event *bp, void *regs) {}

/* No breakpoint event can be registered before the event layer exists:
 * no layer claims the event, so registering fails as for an event type
 * nobody provides, and none is ever handed here to be changed or
 * released. */
struct perf_event *register_user_hw_breakpoint(struct perf_event_attr *attr,
					       perf_overflow_handler_t triggered, void *context,
					       struct task_struct *tsk)
{
	return (struct perf_event *)ERR_PTR(-ENOENT);
}

int modify_user_hw_breakpoint(struct perf_event *bp, struct perf_event_attr *attr)
{
	return -ENOENT;
}

void unregister_hw_breakpoint(struct perf_event *bp) {}

KOVRA_END_DECLS
