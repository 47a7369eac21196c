/* Bit operations on arrays of unsigned longs, single-word bit scans and
 * population counts.
 *
 * Bit nr lives in word nr / 64, bit nr % 64.  The plain forms (set_bit,
 * test_and_set_bit ...) are atomic read-modify-writes (lock-prefixed on
 * this machine) and full barriers where they return a value; the forms with
 * two leading underscores are plain accesses for data the caller owns.
 */
#ifndef KOVRA_BITOPS_H
#define KOVRA_BITOPS_H

#include <kovra/types.h>
#include <kovra/compiler.h>

#define BITS_PER_BYTE       8
#define BITS_PER_LONG       64
#define BITS_PER_LONG_LONG  64
#define BIT(nr)             (1UL << (nr))
#define BIT_ULL(nr)         (1ULL << (nr))
#define BIT_MASK(nr)        (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr)        ((nr) / BITS_PER_LONG)
#define BITS_TO_LONGS(nr)   (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)
/* Bits l to h inclusive. */
#define GENMASK(h, l)       (((~0UL) << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l)   (((~0ULL) << (l)) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

/* Ordering around atomic bit operations that return nothing: they are
 * already full barriers on this machine, so only the compiler is told. */
#define smp_mb__before_atomic() barrier()
#define smp_mb__after_atomic()  barrier()

KOVRA_BEGIN_DECLS

static __always_inline volatile unsigned long *__bitop_word(long nr, volatile unsigned long *addr)
{
	return addr + ((unsigned long)nr / BITS_PER_LONG);
}

static __always_inline const volatile unsigned long *
__bitop_cword(long nr, const volatile unsigned long *addr)
{
	return addr + ((unsigned long)nr / BITS_PER_LONG);
}

static __always_inline unsigned long __bitop_mask(long nr)
{
	return 1UL << ((unsigned long)nr % BITS_PER_LONG);
}

/* Atomic forms. */

static __always_inline void set_bit(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(__bitop_word(nr, addr), __bitop_mask(nr), __ATOMIC_SEQ_CST);
}

static __always_inline void clear_bit(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(__bitop_word(nr, addr), ~__bitop_mask(nr), __ATOMIC_SEQ_CST);
}

static __always_inline void change_bit(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(__bitop_word(nr, addr), __bitop_mask(nr), __ATOMIC_SEQ_CST);
}

static __always_inline bool test_and_set_bit(long nr, volatile unsigned long *addr)
{
	unsigned long m = __bitop_mask(nr);
	return (__atomic_fetch_or(__bitop_word(nr, addr), m, __ATOMIC_SEQ_CST) & m) != 0;
}

static __always_inline bool test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	unsigned long m = __bitop_mask(nr);
	return (__atomic_fetch_and(__bitop_word(nr, addr), ~m, __ATOMIC_SEQ_CST) & m) != 0;
}

static __always_inline bool test_and_change_bit(long nr, volatile unsigned long *addr)
{
	unsigned long m = __bitop_mask(nr);
	return (__atomic_fetch_xor(__bitop_word(nr, addr), m, __ATOMIC_SEQ_CST) & m) != 0;
}

/* Lock-style bits: acquire when taken, release when dropped. */
static __always_inline bool test_and_set_bit_lock(long nr, volatile unsigned long *addr)
{
	unsigned long m = __bitop_mask(nr);
	return (__atomic_fetch_or(__bitop_word(nr, addr), m, __ATOMIC_ACQUIRE) & m) != 0;
}

static __always_inline void clear_bit_unlock(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(__bitop_word(nr, addr), ~__bitop_mask(nr), __ATOMIC_RELEASE);
}

/* Plain forms: the caller owns the word, so the compiler may combine and
 * reorder these accesses like any other. */

static __always_inline unsigned long *__bitop_plain(long nr, volatile unsigned long *addr)
{
	return (unsigned long *)__bitop_word(nr, addr);
}

static __always_inline void __set_bit(long nr, volatile unsigned long *addr)
{
	*__bitop_plain(nr, addr) |= __bitop_mask(nr);
}

static __always_inline void __clear_bit(long nr, volatile unsigned long *addr)
{
	*__bitop_plain(nr, addr) &= ~__bitop_mask(nr);
}

static __always_inline void __change_bit(long nr, volatile unsigned long *addr)
{
	*__bitop_plain(nr, addr) ^= __bitop_mask(nr);
}

static __always_inline bool __test_and_set_bit(long nr, volatile unsigned long *addr)
{
	unsigned long *p = __bitop_plain(nr, addr);
	unsigned long m = __bitop_mask(nr), old = *p;
	*p = old | m;
	return (old & m) != 0;
}

static __always_inline bool __test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	unsigned long *p = __bitop_plain(nr, addr);
	unsigned long m = __bitop_mask(nr), old = *p;
	*p = old & ~m;
	return (old & m) != 0;
}

static __always_inline bool __test_and_change_bit(long nr, volatile unsigned long *addr)
{
	unsigned long *p = __bitop_plain(nr, addr);
	unsigned long m = __bitop_mask(nr), old = *p;
	*p = old ^ m;
	return (old & m) != 0;
}

static __always_inline void __clear_bit_unlock(long nr, volatile unsigned long *addr)
{
	barrier();
	__clear_bit(nr, addr);
}

static __always_inline bool test_bit(long nr, const volatile unsigned long *addr)
{
	return (*__bitop_cword(nr, addr) & __bitop_mask(nr)) != 0;
}

/* Single-word scans. */

/* Index of the lowest set bit; word must not be 0. */
static __always_inline unsigned long __ffs(unsigned long word)
{
	return (unsigned long)__builtin_ctzl(word);
}

/* Index of the lowest clear bit; word must not be all ones. */
static __always_inline unsigned long ffz(unsigned long word)
{
	return __ffs(~word);
}

/* Index of the highest set bit; word must not be 0. */
static __always_inline unsigned long __fls(unsigned long word)
{
	return (unsigned long)(BITS_PER_LONG - 1 - __builtin_clzl(word));
}

/* One-based index of the lowest set bit, 0 for 0. */
static __always_inline int ffs(int x)
{
	return x ? __builtin_ctz((unsigned int)x) + 1 : 0;
}

/* One-based index of the highest set bit, 0 for 0. */
static __always_inline int fls(unsigned int x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

static __always_inline int fls64(u64 x)
{
	return x ? 64 - __builtin_clzll(x) : 0;
}

static __always_inline unsigned int fls_long(unsigned long l)
{
	return (unsigned int)fls64(l);
}

/* Population counts.  The software forms stand until boot-time code
 * patching can select the processor's population-count instruction. */
unsigned int __sw_hweight8(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight32(unsigned int w);
unsigned long __sw_hweight64(u64 w);

static __always_inline unsigned int hweight8(unsigned int w) { return __sw_hweight8(w); }
static __always_inline unsigned int hweight16(unsigned int w) { return __sw_hweight16(w); }
static __always_inline unsigned int hweight32(unsigned int w) { return __sw_hweight32(w); }
static __always_inline unsigned long hweight64(u64 w) { return __sw_hweight64(w); }
static __always_inline unsigned long hweight_long(unsigned long w) { return __sw_hweight64(w); }

/* Bit search over arrays (lib/find_bit.cpp).  A failed search returns
 * size. */
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
				 unsigned long offset);
unsigned long find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long find_last_bit(const unsigned long *addr, unsigned long size);

KOVRA_END_DECLS

#define for_each_set_bit(bit, addr, size)                                  \
	for ((bit) = find_first_bit((addr), (size));                       \
	     (bit) < (size);                                               \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_set_bit_from(bit, addr, size)                             \
	for ((bit) = find_next_bit((addr), (size), (bit));                 \
	     (bit) < (size);                                               \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit(bit, addr, size)                                \
	for ((bit) = find_first_zero_bit((addr), (size));                  \
	     (bit) < (size);                                               \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit_from(bit, addr, size)                           \
	for ((bit) = find_next_zero_bit((addr), (size), (bit));            \
	     (bit) < (size);                                               \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))

/* Rotations; a shift of 0 (or of the full width) gives the value back. */
static inline u32 rol32(u32 word, unsigned int shift)
{
	return (word << (shift & 31)) | (word >> ((-shift) & 31));
}

static inline u32 ror32(u32 word, unsigned int shift)
{
	return (word >> (shift & 31)) | (word << ((-shift) & 31));
}

#endif
