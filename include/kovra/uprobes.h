/* User-space probes as memory mapping tells them about file areas. */
#ifndef KOVRA_UPROBES_H
#define KOVRA_UPROBES_H

#include <kovra/types.h>

struct vm_area_struct;
struct mm_struct;

struct pt_regs;

KOVRA_BEGIN_DECLS
/* True while the current task single-steps a probed instruction's copy:
 * signals wait until the step is done. */
bool uprobe_deny_signal(void);
int uprobe_mmap(struct vm_area_struct *vma);
void uprobe_munmap(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void uprobe_start_dup_mmap(void);
void uprobe_end_dup_mmap(void);
void uprobe_dup_mmap(struct mm_struct *oldmm, struct mm_struct *newmm);
/* On the way back to user mode: a breakpoint hit or a single-step done. */
void uprobe_notify_resume(struct pt_regs *regs);
void uprobe_clear_state(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
