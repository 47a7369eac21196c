#ifndef KOVRA_COMPILER_H
#define KOVRA_COMPILER_H

#define __section(s)      __attribute__((section(s)))
#define __used            __attribute__((used))
#define __maybe_unused    __attribute__((unused))
#define __aligned(x)      __attribute__((aligned(x)))
#define __packed          __attribute__((packed))
#define __weak            __attribute__((weak))
#define __noreturn        __attribute__((noreturn))
#undef __always_inline
#define __always_inline   inline __attribute__((always_inline))
#define noinline          __attribute__((noinline))
#define __cold            __attribute__((cold))
#define __printf(a, b)    __attribute__((format(printf, a, b)))
#define __scanf(a, b)     __attribute__((format(scanf, a, b)))
#define __must_check      __attribute__((warn_unused_result))
#define __pure            __attribute__((pure))
#define __visible         __attribute__((externally_visible))
#define __nostackprotector __attribute__((optimize("no-stack-protector")))

#define likely(x)   __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define barrier() __asm__ __volatile__("" ::: "memory")
#define unreachable() __builtin_unreachable()

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)
#define ___PASTE(a, b) a##b
#define __PASTE(a, b) ___PASTE(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

#ifndef __ASSEMBLY__
/* A single access the compiler may neither tear, merge nor repeat. */
template <typename T>
static __always_inline T READ_ONCE_impl(const volatile T *p) { return *p; }
#define READ_ONCE(x) READ_ONCE_impl(&(x))
#define WRITE_ONCE(x, val) (*(volatile __typeof__(x) *)&(x) = (val))
#endif

/* Marks a pointer into user memory: it must only be reached through the
 * user-access routines, never dereferenced directly.  Here, so that any
 * header may declare such a pointer without the access routines.
 *
 * The image's compiler sees nothing.  The clang analysis makes a user
 * pointer a type of its own: a pointer into another address space, which
 * converts to or from a kernel pointer only by an explicit cast, and which
 * may not be dereferenced (-Wnoderef).  Such a cast is written with
 * __force, so that a deliberate crossing is told from an accident. */
#ifdef KOVRA_CLANG_ANALYSIS
#define __user __attribute__((noderef, address_space(1)))
#else
#define __user
#endif
#define __force

#endif
