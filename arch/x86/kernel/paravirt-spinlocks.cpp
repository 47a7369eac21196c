/* The lock slots of the paravirtual tables. */
#include <kovra/kernel.h>
#include <kovra/spinlock.h>
#include <kovra/jump_label.h>
#include <kovra/qspinlock_paravirt.h>
#include <asm/paravirt_types.h>
#include <asm/paravirt.h>

KOVRA_BEGIN_DECLS


/* The locked byte is the lock's first byte. */
asmlinkage void __native_queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n((u8 *)lock, 0, __ATOMIC_RELEASE);
}

/* Keeps every caller-saved register but the result around the call, so
 * that unlock sites need declare only the result register clobbered. */
#define PV_CALLEE_SAVE_REGS_THUNK(func)                                      \
	__asm__(".pushsection .text, \"ax\"\n"                               \
		".globl __raw_callee_save_" #func "\n"                        \
		".type __raw_callee_save_" #func ", @function\n"              \
		".p2align 4\n"                                                \
		"__raw_callee_save_" #func ":\n\t"                            \
		"pushq %rbp\n\t"                                              \
		"movq %rsp, %rbp\n\t"                                         \
		"pushq %rcx\n\t"                                              \
		"pushq %rdx\n\t"                                              \
		"pushq %rsi\n\t"                                              \
		"pushq %rdi\n\t"                                              \
		"pushq %r8\n\t"                                               \
		"pushq %r9\n\t"                                               \
		"pushq %r10\n\t"                                              \
		"pushq %r11\n\t"                                              \
		"call " #func "\n\t"                                          \
		"popq %r11\n\t"                                               \
		"popq %r10\n\t"                                               \
		"popq %r9\n\t"                                                \
		"popq %r8\n\t"                                                \
		"popq %rdi\n\t"                                               \
		"popq %rsi\n\t"                                               \
		"popq %rdx\n\t"                                               \
		"popq %rcx\n\t"                                               \
		"popq %rbp\n\t"                                               \
		"ret\n"                                                       \
		".size __raw_callee_save_" #func ", . - __raw_callee_save_" #func "\n" \
		".popsection\n")

PV_CALLEE_SAVE_REGS_THUNK(__native_queued_spin_unlock);
/* The guest's unlock slot, once it installs the halting variant. */
PV_CALLEE_SAVE_REGS_THUNK(__pv_queued_spin_unlock);


bool pv_is_native_spin_unlock(void)
{
	return pv_lock_ops.queued_spin_unlock.func ==
	       (void *)__raw_callee_save___native_queued_spin_unlock;
}

struct pv_lock_ops pv_lock_ops = {
	.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
	.queued_spin_unlock = { (void *)__raw_callee_save___native_queued_spin_unlock },
	.wait = (void (*)(u8 *, u8))_paravirt_nop,
	.kick = (void (*)(int))_paravirt_nop,
};

/* Switched on by a guest layer that installs paravirtual spin locks. */
struct static_key paravirt_ticketlocks_enabled = STATIC_KEY_INIT_FALSE;

KOVRA_END_DECLS
