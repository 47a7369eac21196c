/* Fatal assertions and recoverable warnings.
 *
 * A BUG site is a ud2 instruction with a record in the __bug_table section
 * naming its source file and line; the invalid-opcode handler finds the
 * record (report_bug) and turns the trap into the fatal report.  The WARN
 * family calls the warning path directly.
 */
#ifndef KOVRA_BUG_H
#define KOVRA_BUG_H

#include <stdarg.h>
#include <kovra/compiler.h>
#include <kovra/types.h>

/* One bug-table record.  Both displacements are relative to the address
 * of the field that holds them, so the table needs no relocation. */
struct bug_entry {
	s32 bug_addr_disp; /* the trapping instruction */
	s32 file_disp;     /* the source file name */
	u16 line;
	u16 flags;         /* BUGFLAG_WARNING; the taint number in the high byte */
};

static_assert(sizeof(struct bug_entry) == 12);
static_assert(__builtin_offsetof(struct bug_entry, bug_addr_disp) == 0);
static_assert(__builtin_offsetof(struct bug_entry, file_disp) == 4);
static_assert(__builtin_offsetof(struct bug_entry, line) == 8);
static_assert(__builtin_offsetof(struct bug_entry, flags) == 10);

#define BUGFLAG_WARNING     (1 << 0)
#define BUGFLAG_TAINT(taint) (BUGFLAG_WARNING | ((taint) << 8))
#define BUG_GET_TAINT(bug)  ((bug)->flags >> 8)

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

struct pt_regs;
struct module;
struct elf64_hdr;
struct elf64_shdr;

/* The message of a warning, handed to __warn. */
struct warn_args {
	const char *fmt;
	va_list args;
};

KOVRA_BEGIN_DECLS
__printf(1, 2) __noreturn __cold void panic(const char *fmt, ...);
__printf(3, 4) __cold void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...);
__printf(4, 5) __cold void warn_slowpath_fmt_taint(const char *file, int line, unsigned int taint,
						    const char *fmt, ...);
__cold void warn_slowpath_null(const char *file, int line);
void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
	    struct warn_args *args);

extern struct bug_entry __start___bug_table[], __stop___bug_table[];
static inline unsigned long bug_addr(const struct bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}
static inline const char *bug_file(const struct bug_entry *bug)
{
	return (const char *)&bug->file_disp + bug->file_disp;
}
/* Whether the two bytes at bugaddr are the BUG instruction. */
int is_valid_bugaddr(unsigned long bugaddr);
struct bug_entry *find_bug(unsigned long bugaddr);
/* A loaded module's bug table joins the search (module_mutex held). */
void module_bug_finalize(const struct elf64_hdr *hdr, const struct elf64_shdr *sechdrs,
			 struct module *mod);
void module_bug_cleanup(struct module *mod);
enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs);
#ifdef KOVRA_HOST
__noreturn void kovra_host_bug(const char *file, int line);
#endif
KOVRA_END_DECLS

#ifndef KOVRA_HOST
#define BUG() do {                                                        \
	__asm__ __volatile__("1:\tud2\n"                                  \
		".pushsection __bug_table,\"aw\"\n"                       \
		"2:\t.long 1b - 2b\n"                                     \
		"3:\t.long %c0 - 3b\n"                                    \
		"\t.word %c1, 0\n"                                        \
		"\t.org 2b + %c2\n"                                       \
		".popsection"                                             \
		:: "i"(__FILE__), "i"(__LINE__), "i"(sizeof(struct bug_entry))); \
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

#define WARN_TAINT(cond, taint, fmt, ...) ({                              \
	bool __ret_warn_on = !!(cond);                                    \
	if (unlikely(__ret_warn_on))                                      \
		warn_slowpath_fmt_taint(__FILE__, __LINE__, taint, fmt, ##__VA_ARGS__); \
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

#define WARN_TAINT_ONCE(cond, taint, fmt, ...) ({                         \
	static bool __warned;                                             \
	bool __ret_warn_once = !!(cond);                                  \
	if (unlikely(__ret_warn_once && !__warned)) {                     \
		__warned = true;                                          \
		WARN_TAINT(1, taint, fmt, ##__VA_ARGS__);                 \
	}                                                                 \
	unlikely(__ret_warn_once);                                        \
})

#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON: " #cond)

#endif
