/*
 * Protection keys: the PKRU value new processes start with (all keys but
 * key 0 deny access), set at boot with "init_pkru=" and loaded when a
 * task's register state is reset; the per-address-space allocation of
 * keys; and the execute-only key that lets PROT_EXEC mappings be
 * unreadable.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/mman.h>
#include <kovra/mm_types.h>
#include <kovra/preempt.h>
#include <kovra/sched.h>
#include <asm/cpufeature.h>
#include <asm/fpu/xstate.h>
#include <asm/pkeys.h>
#include <kovra/mm.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

u32 init_pkru_value = 0x55555554;

static u32 read_pkru(void)
{
	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return 0;
	return rdpkru();
}

static void write_pkru(u32 pkru)
{
	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return;
	wrpkru(pkru);
}

/*
 * Writing PKRU takes the register state out of its initial state, which
 * makes every later switch dearer: a value of 0 is not written over a 0.
 */
void copy_init_pkru_to_fpregs(void)
{
	u32 value = READ_ONCE(init_pkru_value);

	if (!value && !read_pkru())
		return;
	write_pkru(value);
}

bool arch_vma_access_permitted(struct vm_area_struct *vma, bool write, bool execute,
			       bool foreign)
{
	if (execute || foreign)
		return true;
	if (!current->mm || current->mm != vma->vm_mm)
		return true;
	return pkru_allows_pkey(vma_pkey(vma), write);
}

static int __init setup_init_pkru(char *opt)
{
	unsigned int new_init_pkru;

	if (!kstrtouint(opt, 0, &new_init_pkru))
		init_pkru_value = new_init_pkru;
	return 1;
}
__setup("init_pkru=", setup_init_pkru);

int vma_pkey(struct vm_area_struct *vma)
{
	return (int)((vma->vm_flags >> VM_PKEY_SHIFT) & 0xf);
}

bool pkru_allows_pkey(int pkey, bool write)
{
	u32 pkru;

	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return true;
	pkru = read_pkru();
	/* Bit 2k denies access, bit 2k+1 denies writes. */
	if (pkru & (1U << (2 * pkey)))
		return false;
	return !(write && (pkru & (2U << (2 * pkey))));
}

/* ------------------------------------------------------- allocation */

int arch_max_pkey(void)
{
	return boot_cpu_has(X86_FEATURE_OSPKE) ? 16 : 1;
}

static u16 all_pkeys_mask(void)
{
	return (u16)((1U << arch_max_pkey()) - 1);
}

bool mm_pkey_is_allocated(struct mm_struct *mm, int pkey)
{
	if (pkey < 0 || pkey >= arch_max_pkey())
		return false;
	return mm->context.pkey_allocation_map & (1U << pkey);
}

int mm_pkey_alloc(struct mm_struct *mm)
{
	u16 map = mm->context.pkey_allocation_map;
	int pkey;

	if ((map & all_pkeys_mask()) == all_pkeys_mask())
		return -1;
	pkey = (int)ffz(map);
	mm->context.pkey_allocation_map = (u16)(map | (1U << pkey));
	return pkey;
}

int mm_pkey_free(struct mm_struct *mm, int pkey)
{
	if (!pkey || !mm_pkey_is_allocated(mm, pkey))
		return -EINVAL;
	mm->context.pkey_allocation_map &= (u16)~(1U << pkey);
	return 0;
}

/* ------------------------------------------------------- execute-only */

static bool pkru_denies_access(u32 pkru, int pkey)
{
	return pkru & (1U << (2 * pkey));
}

int __execute_only_pkey(struct mm_struct *mm)
{
	int execute_only_pkey = mm->context.execute_only_pkey;
	bool need_to_set_mm_pkey = false;
	bool denied;
	int ret;

	if (execute_only_pkey == -1) {
		execute_only_pkey = mm_pkey_alloc(mm);
		if (execute_only_pkey < 0)
			return -1;
		need_to_set_mm_pkey = true;
	}

	/* The register must not be switched out between the check and the
	 * answer that relies on it. */
	preempt_disable();
	denied = pkru_denies_access(read_pkru(), execute_only_pkey);
	preempt_enable();
	if (!need_to_set_mm_pkey && denied)
		return execute_only_pkey;

	ret = arch_set_user_pkey_access(current, execute_only_pkey, PKEY_DISABLE_ACCESS);
	if (ret) {
		/* Carry on without execute-only protection. */
		if (need_to_set_mm_pkey)
			mm_pkey_free(mm, execute_only_pkey);
		return -1;
	}
	if (need_to_set_mm_pkey)
		mm->context.execute_only_pkey = (s16)execute_only_pkey;
	return execute_only_pkey;
}

static bool vma_is_pkey_exec_only(struct vm_area_struct *vma)
{
	if ((vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC)) != VM_EXEC)
		return false;
	return vma_pkey(vma) == vma->vm_mm->context.execute_only_pkey;
}

int __arch_override_mprotect_pkey(struct vm_area_struct *vma, int prot, int pkey)
{
	if (pkey != -1)
		return pkey;
	/* Made readable or writable again: the execute-only key would
	 * still deny the access. */
	if (vma_is_pkey_exec_only(vma) && (prot & (PROT_READ | PROT_WRITE)))
		return 0;
	if (prot == PROT_EXEC && boot_cpu_has(X86_FEATURE_OSPKE)) {
		pkey = execute_only_pkey(vma->vm_mm);
		if (pkey > 0)
			return pkey;
	}
	return vma_pkey(vma);
}

KOVRA_END_DECLS
