/* Protection keys: defaults of new register states, the keys an address
 * space has handed out, and the execute-only key. */
#ifndef ASM_X86_PKEYS_H
#define ASM_X86_PKEYS_H

#include <kovra/types.h>

struct mm_struct;
struct vm_area_struct;

/* The protection-key rights register itself (RDPKRU, WRPKRU). */
static inline u32 rdpkru(void)
{
	u32 pkru, edx;

	__asm__ __volatile__(".byte 0x0f, 0x01, 0xee" : "=a"(pkru), "=d"(edx) : "c"(0));
	return pkru;
}

static inline void wrpkru(u32 pkru)
{
	__asm__ __volatile__(".byte 0x0f, 0x01, 0xef" ::"a"(pkru), "c"(0), "d"(0) : "memory");
}

KOVRA_BEGIN_DECLS
/* The PKRU value a task's register state starts with ("init_pkru="). */
extern u32 init_pkru_value;
/* Loads init_pkru_value into this CPU's PKRU, unless both are 0. */
void copy_init_pkru_to_fpregs(void);

/* The protection key of an area: bits 32-35 of its flags. */
int vma_pkey(struct vm_area_struct *vma);
/* Whether PKRU lets the current task read (or write) through the area's
 * key.  Instruction fetches are not checked, nor areas of another address
 * space, whose keys mean nothing to this task's PKRU. */
bool arch_vma_access_permitted(struct vm_area_struct *vma, bool write, bool execute,
			       bool foreign);

/* Whether this CPU's PKRU lets the current task read (or write) through
 * pkey; always without OS protection-key support. */
bool pkru_allows_pkey(int pkey, bool write);

/* Keys the hardware offers: 16 with OS protection-key support, else 1
 * (key 0, which every area carries). */
int arch_max_pkey(void);
/* Allocation of an address space's keys; the caller holds mmap_sem for
 * writing.  Key 0 is always allocated and never freed. */
bool mm_pkey_is_allocated(struct mm_struct *mm, int pkey);
/* The lowest free key, now allocated, or -1 when none is left. */
int mm_pkey_alloc(struct mm_struct *mm);
/* 0, or -EINVAL for key 0 or a key that is not allocated. */
int mm_pkey_free(struct mm_struct *mm, int pkey);

/* The key that makes PROT_EXEC-only mappings unreadable, or -1. */
int __execute_only_pkey(struct mm_struct *mm);
static inline int execute_only_pkey(struct mm_struct *mm)
{
	return __execute_only_pkey(mm);
}
/* The key mprotect gives an area: pkey when given (not -1), else the
 * execute-only key for an execute-only request, else the area's own. */
int __arch_override_mprotect_pkey(struct vm_area_struct *vma, int prot, int pkey);
/* Sets the access-disable (0x1) and write-disable (0x2) rights of one key
 * in tsk's PKRU: 0, or -EINVAL without OS protection-key support. */
int arch_set_user_pkey_access(struct task_struct *tsk, int pkey, unsigned long init_val);
KOVRA_END_DECLS

#endif
