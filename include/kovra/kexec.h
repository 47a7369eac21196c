/* Crash kernels: handing a crashing system over to a loaded kernel. */
#ifndef KOVRA_KEXEC_H
#define KOVRA_KEXEC_H

#include <kovra/types.h>

struct task_struct;

struct pt_regs;

KOVRA_BEGIN_DECLS
int kexec_should_crash(struct task_struct *p);
void crash_kexec(struct pt_regs *regs);
void __crash_kexec(struct pt_regs *regs);
/* Starts the loaded kernel; returns only with an error. */
int kernel_kexec(void);
KOVRA_END_DECLS

#endif
