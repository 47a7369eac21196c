/*
 * Range-checked user copies, clearing, the fault tail of the bulk copies,
 * and the single guarded loads the string routines use.  A fault never
 * oopses: it becomes a short count or -EFAULT.
 */
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/sched.h>
#include <asm/asm.h>
#include <asm/processor.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static inline void stac(void)
{
	user_access_begin();
}

static inline void clac(void)
{
	user_access_end();
}

/* The running task's limit read directly: every copy needs it, and the
 * accessors behind get_fs are calls. */
static __always_inline unsigned long cur_addr_limit(void)
{
	return this_cpu_read(current_task)->thread.addr_limit.seg;
}

unsigned long user_addr_max(void)
{
	return cur_addr_limit();
}

/* One guarded load: 0, or -EFAULT when it faulted. */
#define GUARDED_LOAD(insn, out, ptr)                                       \
	({                                                                 \
		int __err = 0;                                             \
		__asm__ __volatile__("1:	" insn " %2, %1\n"         \
				     "2:\n"                                \
				     "	.pushsection .text.unlikely, \"ax\"\n" \
				     "3:	movl %3, %0\n"             \
				     "	xor %k1, %k1\n"                    \
				     "	jmp 2b\n"                          \
				     "	.popsection\n"                     \
				     _ASM_EXTABLE(1b, 3b)                  \
				     : "+r"(__err), "=r"(out)              \
				     : "m"(*(ptr)), "i"(-EFAULT));         \
		__err;                                                     \
	})

int unsafe_get_user_ulong(unsigned long *val, const void __user *ptr)
{
	unsigned long v;
	int err = GUARDED_LOAD("movq", v, (const unsigned long *)ptr);

	*val = err ? 0 : v;
	return err;
}

int unsafe_get_user_u8(unsigned char *val, const void __user *ptr)
{
	unsigned int v;
	int err = GUARDED_LOAD("movzbl", v, (const unsigned char *)ptr);

	*val = err ? 0 : (unsigned char)v;
	return err;
}

/* get_user and put_user through the assembly routines' own convention. */
#define DEFINE_GET_USER(n, type)                                              \
	int get_user_##n(type *val, const void __user *ptr)                   \
	{                                                                     \
		long err;                                                     \
		unsigned long v;                                              \
		__asm__ __volatile__("call __get_user_" #n                    \
				     : "=a"(err), "=d"(v) : "0"(ptr) : "cc", "memory"); \
		*val = (type)v;                                               \
		return (int)err;                                              \
	}
DEFINE_GET_USER(1, u8)
DEFINE_GET_USER(2, u16)
DEFINE_GET_USER(4, u32)
DEFINE_GET_USER(8, u64)

#define DEFINE_PUT_USER(n, type)                                              \
	int put_user_##n(type val, void __user *ptr)                          \
	{                                                                     \
		long err;                                                     \
		__asm__ __volatile__("call __put_user_" #n                    \
				     : "=a"(err) : "0"((unsigned long)val), "c"(ptr) \
				     : "rbx", "cc", "memory");                \
		return (int)err;                                              \
	}
DEFINE_PUT_USER(1, u8)
DEFINE_PUT_USER(2, u16)
DEFINE_PUT_USER(4, u32)
DEFINE_PUT_USER(8, u64)

/* A single guarded byte copy: false when the read or the write faulted. */
static bool copy_byte(char *to, const char *from)
{
	unsigned int c;

	if (GUARDED_LOAD("movzbl", c, (const unsigned char *)from))
		return false;
	int err = 0;
	__asm__ __volatile__("1:	movb %b2, %1\n"
			     "2:\n"
			     "	.pushsection .text.unlikely, \"ax\"\n"
			     "3:	movl %3, %0\n"
			     "	jmp 2b\n"
			     "	.popsection\n"
			     _ASM_EXTABLE(1b, 3b)
			     : "+r"(err), "=m"(*to)
			     : "q"(c), "i"(-EFAULT));
	return !err;
}

/*
 * The tail of a faulted bulk copy: on byte by byte until the first fault.
 * A kernel destination gets the rest zeroed, so that it never keeps stale
 * bytes next to partial user data.
 */
unsigned long copy_user_handle_tail(char *to, char *from, unsigned len)
{
	for (; len; --len, to++, from++) {
		if (!copy_byte(to, from))
			break;
	}
	clac();

	if (len && (unsigned long)to >= user_addr_max())
		memset(to, 0, len);
	return len;
}

unsigned long _copy_from_user(void *to, const void __user *from, unsigned n)
{
	if (__range_not_ok((unsigned long)from, n, cur_addr_limit())) {
		memset(to, 0, n);
		return n;
	}
	return copy_user_generic(to, (const void *)from, n);
}
EXPORT_SYMBOL(_copy_from_user);

unsigned long _copy_to_user(void __user *to, const void *from, unsigned n)
{
	if (__range_not_ok((unsigned long)to, n, cur_addr_limit()))
		return n;
	return copy_user_generic((void *)to, from, n);
}
EXPORT_SYMBOL(_copy_to_user);

/* The workers count in 32 bits: a copy of more than 2 GiB goes in
 * pieces, out of line so that the common copy saves no registers. */
static noinline unsigned long copy_from_user_huge(void *to, const void __user *from,
								    unsigned long n)
{
	unsigned long done = 0, left;

	while (n - done > 0x80000000UL) {
		left = _copy_from_user((char *)to + done, (const char __user *)from + done, 0x80000000U);
		if (left) {
			memset((char *)to + done + 0x80000000UL, 0, n - done - 0x80000000UL);
			return n - done - 0x80000000UL + left;
		}
		done += 0x80000000UL;
	}
	left = _copy_from_user((char *)to + done, (const char __user *)from + done, n - done);
	/* Whatever the address limit, nothing stale stays in the buffer. */
	if (left)
		memset((char *)to + n - left, 0, left);
	return left;
}

static noinline unsigned long copy_to_user_huge(void __user *to, const void *from,
								  unsigned long n)
{
	unsigned long done = 0;

	while (n - done > 0x80000000UL) {
		unsigned long left = _copy_to_user((char __user *)to + done, (const char *)from + done,
						   0x80000000U);
		if (left)
			return n - done - 0x80000000UL + left;
		done += 0x80000000UL;
	}
	return _copy_to_user((char __user *)to + done, (const char *)from + done, n - done);
}

/* The callers checked the kernel buffer first (copy_from_user and
 * copy_to_user): a copy that would run past its object stops the kernel
 * instead of overwriting a neighbour. */
unsigned long copy_from_user_nocheck(void *to, const void __user *from, unsigned long n)
{
	unsigned long left;

	if (unlikely(n > 0x80000000UL))
		return copy_from_user_huge(to, from, n);
	if (unlikely(__range_not_ok((unsigned long)from, n, cur_addr_limit()))) {
		memset(to, 0, n);
		return n;
	}
	left = copy_user_generic(to, (const void *)from, (unsigned)n);
	if (unlikely(left))
		memset((char *)to + n - left, 0, left);
	return left;
}

unsigned long copy_to_user_nocheck(void __user *to, const void *from, unsigned long n)
{
	if (unlikely(n > 0x80000000UL))
		return copy_to_user_huge(to, from, n);
	if (unlikely(__range_not_ok((unsigned long)to, n, cur_addr_limit())))
		return n;
	return copy_user_generic((void *)to, from, (unsigned)n);
}

unsigned long __clear_user(void __user *addr, unsigned long size)
{
	unsigned long words = size / 8, bytes = size % 8;
	char *p = (char *)addr;

	stac();
	__asm__ __volatile__("	testq %[words], %[words]\n"
			     "	jz 4f\n"
			     "0:	movq $0, (%[dst])\n"
			     "	addq $8, %[dst]\n"
			     "	decq %[words]\n"
			     "	jnz 0b\n"
			     "4:	testq %[bytes], %[bytes]\n"
			     "	jz 2f\n"
			     "1:	movb $0, (%[dst])\n"
			     "	incq %[dst]\n"
			     "	decq %[bytes]\n"
			     "	jnz 1b\n"
			     "2:\n"
			     "	.pushsection .text.unlikely, \"ax\"\n"
			     "3:	leaq (%[bytes], %[words], 8), %[bytes]\n"
			     "	xorl %k[words], %k[words]\n"
			     "	jmp 2b\n"
			     "	.popsection\n"
			     _ASM_EXTABLE(0b, 3b)
			     _ASM_EXTABLE(1b, 2b)
			     : [words] "+r"(words), [bytes] "+r"(bytes), [dst] "+r"(p)
			     :
			     : "memory", "cc");
	clac();
	return bytes;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return __clear_user(to, n);
}

unsigned long copy_in_user(void __user *to, const void __user *from, unsigned len)
{
	if (!access_ok(to, len) || !access_ok(from, len))
		return len;
	return copy_user_generic((void *)to, (const void *)from, len);
}

KOVRA_END_DECLS
