/* Probes of kernel code: the controls shared with the rest of the kernel. */
#ifndef KOVRA_KPROBES_H
#define KOVRA_KPROBES_H

#include <kovra/types.h>

struct ctl_table;

KOVRA_BEGIN_DECLS
/* debug.kprobes-optimization: whether probes may be turned into jumps. */
extern int sysctl_kprobes_optimization;
int proc_kprobes_optimization_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
KOVRA_END_DECLS

#endif
