/* Panics, oopses and warnings: the settings that shape them and the
 * hooks that frame an architecture's fatal-exception report. */
#ifndef KOVRA_PANIC_H
#define KOVRA_PANIC_H

#include <kovra/types.h>
#include <kovra/bug.h>

/* No CPU owns the panic. */
#define PANIC_CPU_INVALID -1

struct pt_regs;

KOVRA_BEGIN_DECLS
extern atomic_t panic_cpu;
extern int panic_timeout;       /* seconds before restarting; < 0 at once; 0 never */
extern int panic_on_oops;
extern int panic_on_warn;
extern int pause_on_oops;
extern bool crash_kexec_post_notifiers;
/* Set by a keyboard driver: shows the LED state (0 or 1), returns the
 * milliseconds it spent doing so. */
extern long (*panic_blink)(int state);
extern u64 oops_id;
extern int oops_in_progress;

void nmi_panic(struct pt_regs *regs, const char *msg);
__noreturn void panic_smp_self_stop(void);
void oops_enter(void);
void oops_exit(void);
int oops_may_print(void);
void print_oops_end_marker(void);
__noreturn void __stack_chk_fail(void);

/* Console output that may break held locks, around an oops or a panic. */
void bust_spinlocks(int yes);
void crash_smp_send_stop(void);
void nmi_panic_self_stop(struct pt_regs *regs);
KOVRA_END_DECLS

#endif
