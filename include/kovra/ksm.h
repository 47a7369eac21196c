/* Same-page merging as an address space's life meets it. */
#ifndef KOVRA_KSM_H
#define KOVRA_KSM_H

#include <kovra/types.h>

struct mm_struct;

KOVRA_BEGIN_DECLS
/* A forked copy is registered when its parent was: 0 or -ENOMEM. */
int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm);
void ksm_exit(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
