/* Atomic operations on a futex word in user memory.  A fault ends them
 * with -EFAULT through the exception table; callers that hold spin locks
 * disable page faults first and resolve the fault after unlocking. */
#ifndef ASM_X86_FUTEX_H
#define ASM_X86_FUTEX_H

#include <kovra/types.h>
#include <kovra/errno.h>
#include <kovra/futex.h>
#include <asm/asm.h>
#include <asm/uaccess.h>

/* *uval = the word's value before; it became newval if that was oldval.
 * 0 or -EFAULT. */
static inline int futex_atomic_cmpxchg_inatomic(u32 *uval, u32 __user *uaddr, u32 oldval,
						u32 newval)
{
	int ret = 0;

	if (!access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	user_access_begin();
	__asm__ __volatile__("1:	lock; cmpxchgl %4, %2\n"
			     "2:\n"
			     "	.pushsection .text.unlikely, \"ax\"\n"
			     "3:	movl %5, %0\n"
			     "	jmp 2b\n"
			     "	.popsection\n"
			     _ASM_EXTABLE(1b, 3b)
			     : "+r"(ret), "=a"(oldval), "+m"(*(u32 *)uaddr)
			     : "1"(oldval), "r"(newval), "i"(-EFAULT)
			     : "memory");
	user_access_end();
	*uval = oldval;
	return ret;
}

/* Applies a wake-op operation to the word atomically: 0 with the old
 * value in *oval, -ENOSYS for an unknown operation (the word untouched)
 * or -EFAULT. */
static inline int arch_futex_atomic_op_inuser(int op, int oparg, int *oval, u32 __user *uaddr)
{
	u32 old, cur, new_;

	if (get_user(old, uaddr))
		return -EFAULT;
	for (;;) {
		int ret = futex_op_apply(op, oparg, old, &new_);

		if (ret)
			return ret;
		if (futex_atomic_cmpxchg_inatomic(&cur, uaddr, old, new_))
			return -EFAULT;
		if (cur == old)
			break;
		old = cur;
	}
	*oval = (int)old;
	return 0;
}

#endif
