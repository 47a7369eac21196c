/* Protection-key defaults of new register states. */
#ifndef ASM_X86_PKEYS_H
#define ASM_X86_PKEYS_H

#include <kovra/types.h>

struct mm_struct;

KOVRA_BEGIN_DECLS
/* The PKRU value a task's register state starts with ("init_pkru="). */
extern u32 init_pkru_value;
/* Loads init_pkru_value into this CPU's PKRU, unless both are 0. */
void copy_init_pkru_to_fpregs(void);
/* The key that makes PROT_EXEC-only mappings unreadable, or -1. */
int execute_only_pkey(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
