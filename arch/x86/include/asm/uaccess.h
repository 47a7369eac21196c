/* User-memory access on x86-64: the address limit, the single-value get
 * and put routines, the bulk copies and the fault-safe kernel probes. */
#ifndef ASM_UACCESS_H
#define ASM_UACCESS_H

#include <kovra/types.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS
/* The current task's limit; probes raise it to all ones. */
static inline mm_segment_t get_fs(void)
{
	return current_thread()->addr_limit;
}

static inline void set_fs(mm_segment_t fs)
{
	current_thread()->addr_limit = fs;
}

/* [addr, addr + size) lies below `limit` and does not wrap. */
static inline bool __range_not_ok(unsigned long addr, unsigned long size, unsigned long limit)
{
	unsigned long end = addr + size;

	return end < addr || end > limit;
}

static inline bool access_ok(const void __user *addr, unsigned long size)
{
	return !__range_not_ok((unsigned long)addr, size, get_fs().seg);
}

/* Page faults of the current task are not handled while the count is
 * non-zero: a fault on a missing page goes to the exception table. */
void pagefault_disable(void);
void pagefault_enable(void);
bool pagefault_disabled(void);

/* Workers: bytes not copied; no range check. */
unsigned long copy_user_generic_unrolled(void *to, const void *from, unsigned len);
unsigned long copy_user_generic_string(void *to, const void *from, unsigned len);
unsigned long copy_user_enhanced_fast_string(void *to, const void *from, unsigned len);
unsigned long copy_user_generic(void *to, const void *from, unsigned len);
unsigned long __copy_user_nocache(void *dst, const void __user *src, unsigned size, int zerorest);
unsigned long copy_user_handle_tail(char *to, char *from, unsigned len);

unsigned long _copy_from_user(void *to, const void __user *from, unsigned n);
unsigned long _copy_to_user(void __user *to, const void *from, unsigned n);
unsigned long __clear_user(void __user *addr, unsigned long size);
unsigned long clear_user(void __user *to, unsigned long n);
unsigned long copy_in_user(void __user *to, const void __user *from, unsigned len);
unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n);

static inline unsigned long __copy_from_user_inatomic(void *to, const void __user *from,
						      unsigned long n)
{
	return copy_user_generic(to, (const void *)from, (unsigned)n);
}

/* Single values: the assembly routines' results as C. */
int get_user_1(u8 *val, const void __user *ptr);
int get_user_2(u16 *val, const void __user *ptr);
int get_user_4(u32 *val, const void __user *ptr);
int get_user_8(u64 *val, const void __user *ptr);
int put_user_1(u8 val, void __user *ptr);
int put_user_2(u16 val, void __user *ptr);
int put_user_4(u32 val, void __user *ptr);
int put_user_8(u64 val, void __user *ptr);

/* get_user(x, ptr) and put_user(x, ptr): one value of ptr's pointee, whose
 * size picks the routine; 0 or -EFAULT (get_user then stores 0).  The
 * value must be as wide as the pointee, so a narrower or wider field is a
 * compile error rather than a short or long store; a constant is written
 * in the pointee's type. */
extern "C++" {
template <typename T, typename U>
static __always_inline int __get_user_sized(T &x, const U __user *ptr)
{
	static_assert(sizeof(T) == sizeof(U), "get_user: the value is not as wide as *ptr");
	int ret;

	if constexpr (sizeof(U) == 1) {
		u8 v;
		ret = get_user_1(&v, ptr);
		__builtin_memcpy(&x, &v, sizeof(x));
	} else if constexpr (sizeof(U) == 2) {
		u16 v;
		ret = get_user_2(&v, ptr);
		__builtin_memcpy(&x, &v, sizeof(x));
	} else if constexpr (sizeof(U) == 4) {
		u32 v;
		ret = get_user_4(&v, ptr);
		__builtin_memcpy(&x, &v, sizeof(x));
	} else {
		static_assert(sizeof(U) == 8, "get_user: *ptr is not 1, 2, 4 or 8 bytes");
		u64 v;
		ret = get_user_8(&v, ptr);
		__builtin_memcpy(&x, &v, sizeof(x));
	}
	return ret;
}

template <typename T, typename U>
static __always_inline int __put_user_sized(const T &x, U __user *ptr)
{
	static_assert(sizeof(T) == sizeof(U), "put_user: the value is not as wide as *ptr");
	if constexpr (sizeof(U) == 1) {
		u8 v;
		__builtin_memcpy(&v, &x, sizeof(v));
		return put_user_1(v, ptr);
	} else if constexpr (sizeof(U) == 2) {
		u16 v;
		__builtin_memcpy(&v, &x, sizeof(v));
		return put_user_2(v, ptr);
	} else if constexpr (sizeof(U) == 4) {
		u32 v;
		__builtin_memcpy(&v, &x, sizeof(v));
		return put_user_4(v, ptr);
	} else {
		static_assert(sizeof(U) == 8, "put_user: *ptr is not 1, 2, 4 or 8 bytes");
		u64 v;
		__builtin_memcpy(&v, &x, sizeof(v));
		return put_user_8(v, ptr);
	}
}
} /* extern "C++" */
#define get_user(x, ptr) __get_user_sized((x), (ptr))
#define put_user(x, ptr) __put_user_sized((x), (ptr))

/* Probes of kernel memory that may be unmapped: 0 or -EFAULT. */
__must_check long __probe_kernel_read(void *dst, const void *src, size_t size);
__must_check long probe_kernel_read(void *dst, const void *src, size_t size);
__must_check long __probe_kernel_write(void *dst, const void *src, size_t size);
__must_check long probe_kernel_write(void *dst, const void *src, size_t size);
long strncpy_from_unsafe(char *dst, const void *unsafe_addr, long count);
KOVRA_END_DECLS

#endif
