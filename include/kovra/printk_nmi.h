/* Messages printed in NMI context go to a per-CPU buffer instead of the
 * log, whose lock the interrupted code may hold, and are replayed later
 * through printk. */
#ifndef KOVRA_PRINTK_NMI_H
#define KOVRA_PRINTK_NMI_H

#include <stdarg.h>
#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Called by the NMI entry and exit code on the interrupted CPU. */
void printk_nmi_enter(void);
void printk_nmi_exit(void);
/* The formatting routine of printk while this CPU is inside an NMI:
 * returns the bytes added, 0 when the message was lost. */
__printf(1, 0) int vprintk_nmi(const char *fmt, va_list args);
/* Replays the buffers of all possible CPUs, in CPU order. */
void printk_nmi_flush(void);
/* The panic path's flush: may break the log lock first. */
void printk_nmi_flush_on_panic(void);
void printk_nmi_init(void);
KOVRA_END_DECLS

#endif
