/* NMI handler lists: CPU-local NMIs (performance counters, watchdog, stop
 * and crash IPIs), unknown ones, PCI system errors and I/O-check errors. */
#ifndef ASM_X86_NMI_H
#define ASM_X86_NMI_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/irq_work.h>
#include <kovra/percpu.h>

struct pt_regs;

enum {
	NMI_LOCAL = 0,
	NMI_UNKNOWN,
	NMI_SERR,
	NMI_IO_CHECK,
	NMI_MAX
};

#define NMI_FLAG_FIRST	1
#define NMI_DONE	0
#define NMI_HANDLED	1

/* Number of events handled, 0 when it was not this handler's NMI. */
typedef int (*nmi_handler_t)(unsigned int type, struct pt_regs *regs);

/* One registered handler; owned by its registrant. */
struct nmiaction {
	struct list_head list;
	nmi_handler_t handler;
	u64 max_duration;
	struct irq_work irq_work;
	unsigned long flags;
	const char *name;
};

struct nmi_stats {
	unsigned int normal;
	unsigned int unknown;
	unsigned int external;
	unsigned int swallow;
};

/* The NMI reason byte (port 0x61). */
#define NMI_REASON_SERR		0x80
#define NMI_REASON_IOCHK	0x40
#define NMI_REASON_MASK		(NMI_REASON_SERR | NMI_REASON_IOCHK)
#define NMI_REASON_CLEAR_SERR	0x04
#define NMI_REASON_CLEAR_IOCHK	0x08
#define NMI_REASON_CLEAR_MASK	0x0f
#define NMI_REASON_PORT		0x61

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(struct nmi_stats, nmi_stats);
/* Handlers running at least this long (ns) are reported. */
extern u64 nmi_longest_ns;
extern int unknown_nmi_panic;
extern int panic_on_unrecovered_nmi;
extern int panic_on_io_nmi;

/* 0, or -EINVAL when the action has no handler. */
int __register_nmi_handler(unsigned int type, struct nmiaction *action);
/* Removes the first handler of that name and waits until no CPU runs it. */
void unregister_nmi_handler(unsigned int type, const char *name);
/* Pause and resume every NMI handler (NMIs are still counted). */
void stop_nmi(void);
void restart_nmi(void);
/* From the idle loop: the next NMI is never the second of a pair. */
void local_touch_nmi(void);
/* The C side of the NMI entry; interrupts and NMIs are masked. */
void do_nmi(struct pt_regs *regs, long error_code);

/* The memory-error drivers' hold on PCI SERR NMIs. */
extern int edac_op_state;
int edac_handler_set(void);
void edac_atomic_assert_error(void);
KOVRA_END_DECLS

/* The action lives in the registrant's static storage, named by the
 * handler. */
#define register_nmi_handler(t, fn, fg, n, ...)                            \
({                                                                         \
	static struct nmiaction fn##_na = {                                \
		.list = {},                                                \
		.handler = (fn),                                           \
		.max_duration = 0,                                         \
		.irq_work = {},                                            \
		.flags = (fg),                                             \
		.name = (n),                                               \
	};                                                                 \
	__register_nmi_handler((t), &fn##_na);                             \
})

#endif
