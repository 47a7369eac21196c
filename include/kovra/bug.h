/* Fatal assertions and recoverable warnings. */
#ifndef KOVRA_BUG_H
#define KOVRA_BUG_H

#include <kovra/compiler.h>
#include <kovra/types.h>

KOVRA_BEGIN_DECLS
__printf(1, 2) __noreturn __cold void panic(const char *fmt, ...);
__printf(3, 4) __cold void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...);
__cold void warn_slowpath_null(const char *file, int line);
#ifdef KOVRA_HOST
__noreturn void kovra_host_bug(const char *file, int line);
#endif
KOVRA_END_DECLS

#ifndef KOVRA_HOST
/* A BUG site is a ud2 with a record in __bug_table naming its file and
 * line; the invalid-opcode handler turns it into the fatal report. */
#define BUG() do {                                                        \
	__asm__ __volatile__("1:\tud2\n"                                  \
		".pushsection __bug_table,\"aw\"\n"                       \
		"2:\t.long 1b - 2b\n"                                     \
		"\t.long %c0 - 2b\n"                                      \
		"\t.word %c1, 0\n"                                        \
		"\t.org 2b + %c2\n"                                       \
		".popsection"                                             \
		:: "i"(__FILE__), "i"(__LINE__), "i"(12));                \
	__builtin_unreachable();                                          \
} while (0)
#else
#define BUG() kovra_host_bug(__FILE__, __LINE__)
#endif

#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)

#define WARN_ON(cond) ({                                                  \
	bool __ret_warn_on = !!(cond);                                    \
	if (unlikely(__ret_warn_on))                                      \
		warn_slowpath_null(__FILE__, __LINE__);                   \
	unlikely(__ret_warn_on);                                          \
})

#define WARN(cond, fmt, ...) ({                                           \
	bool __ret_warn_on = !!(cond);                                    \
	if (unlikely(__ret_warn_on))                                      \
		warn_slowpath_fmt(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
	unlikely(__ret_warn_on);                                          \
})

#define WARN_ON_ONCE(cond) ({                                             \
	static bool __warned;                                             \
	bool __ret_warn_once = !!(cond);                                  \
	if (unlikely(__ret_warn_once && !__warned)) {                     \
		__warned = true;                                          \
		WARN_ON(1);                                               \
	}                                                                 \
	unlikely(__ret_warn_once);                                        \
})

#define WARN_ONCE(cond, fmt, ...) ({                                      \
	static bool __warned;                                             \
	bool __ret_warn_once = !!(cond);                                  \
	if (unlikely(__ret_warn_once && !__warned)) {                     \
		__warned = true;                                          \
		WARN(1, fmt, ##__VA_ARGS__);                              \
	}                                                                 \
	unlikely(__ret_warn_once);                                        \
})

#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON: " #cond)

#endif
