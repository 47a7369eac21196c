/* The die chain: an atomic notifier chain called on traps and oopses, so
 * that debuggers and probes can claim the event first. */
#ifndef KOVRA_KDEBUG_H
#define KOVRA_KDEBUG_H

#include <kovra/types.h>
#include <kovra/notifier.h>

struct pt_regs;

/* Events of the die chain. */
enum die_val {
	DIE_OOPS = 1,
	DIE_INT3 = 2,
	DIE_DEBUG = 3,
	DIE_TRAP = 8,
	DIE_GPF = 9,
};

/* The data of every die-chain call. */
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

KOVRA_BEGIN_DECLS
int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
/* The chain's result: NOTIFY_STOP when a callback consumed the event. */
int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
KOVRA_END_DECLS

#endif
