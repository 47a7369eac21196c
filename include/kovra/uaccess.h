/* Access to user memory from kernel code. */
#ifndef KOVRA_UACCESS_H
#define KOVRA_UACCESS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Hardened copy: stops the kernel when the kernel object around ptr is
 * smaller than n (to_user: the copy reads it; else it is written).  It
 * compares addresses only, so the buffer may still be unwritten. */
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
__attribute__((access(none, 1)))
#endif
void __check_object_size(const void *ptr, unsigned long n, bool to_user);

#ifndef KOVRA_HOST
/* The copies without the hardened check of the kernel buffer. */
unsigned long copy_from_user_nocheck(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user_nocheck(void __user *to, const void *from, unsigned long n);

/* Copies n bytes from user memory; returns the number of bytes NOT copied
 * (0 on success).  The uncopied rest of the kernel buffer is zeroed.
 * The kernel buffer is checked only when the size is not known at build
 * time: a fixed-size copy of a typed object cannot run past it.  (The
 * check only compares addresses: the buffer it is handed may still be
 * unwritten.) */
static __always_inline unsigned long copy_from_user(void *to, const void __user *from,
						    unsigned long n)
{
	if (!__builtin_constant_p(n))
		__check_object_size(to, n, false);
	return copy_from_user_nocheck(to, from, n);
}

static __always_inline unsigned long copy_to_user(void __user *to, const void *from,
						  unsigned long n)
{
	if (!__builtin_constant_p(n))
		__check_object_size(from, n, true);
	return copy_to_user_nocheck(to, from, n);
}
#else
/* Copies n bytes from user memory; returns the number of bytes NOT copied
 * (0 on success).  The uncopied rest of the kernel buffer is zeroed. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
#endif

/* The current task's address limit: a user access must lie entirely below
 * it. */
unsigned long user_addr_max(void);

/* Open and close a window of direct user accesses (the supervisor-access
 * prevention flag is lifted inside it).  The unsafe_get_user_* loads below
 * may only be used inside such a window, on addresses the caller has
 * already checked against user_addr_max(). */
void user_access_begin(void);
void user_access_end(void);

/* Single loads from user memory whose fault is caught: 0 with the value
 * stored, or -EFAULT with *val set to 0.  The word load needs no
 * alignment. */
__must_check int unsafe_get_user_ulong(unsigned long *val, const void __user *ptr);
__must_check int unsafe_get_user_u8(unsigned char *val, const void __user *ptr);

/* A caller's user buffer with its length, for the helpers that fill or
 * drain it piece by piece: the copies below reach no byte past len,
 * whatever offset and size they are handed. */
struct user_span {
	char __user *ptr;
	size_t len;
};

/* The same for a buffer the kernel only reads. */
struct const_user_span {
	const char __user *ptr;
	size_t len;
};

/* How many of n bytes at off lie inside a span of len bytes. */
static inline size_t __user_span_part(size_t len, size_t off, size_t n)
{
	size_t room = off < len ? len - off : 0;

	return n < room ? n : room;
}

/* Copies n bytes to offset off of the span: the number of bytes not
 * copied, counting those that would lie past its end. */
static inline unsigned long user_span_copy_to(struct user_span s, size_t off, const void *from,
					      size_t n)
{
	size_t part = __user_span_part(s.len, off, n);

	return n - part + copy_to_user(s.ptr + off, from, part);
}

/* Copies n bytes from offset off of the span: the number of bytes not
 * copied, which are zeroed in the kernel buffer as copy_from_user does. */
static inline unsigned long user_span_copy_from(void *to, struct const_user_span s, size_t off,
						size_t n)
{
	size_t part = __user_span_part(s.len, off, n);

	__builtin_memset((char *)to + part, 0, n - part);
	return n - part + copy_from_user(to, s.ptr + off, part);
}

/* Drops the first n bytes (at most all of them) once they are filled. */
static inline void user_span_advance(struct user_span *s, size_t n)
{
	n = __user_span_part(s->len, 0, n);
	s->ptr += n;
	s->len -= n;
}
KOVRA_END_DECLS

#endif
