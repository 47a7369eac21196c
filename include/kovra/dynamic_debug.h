/* Dynamic debug: every pr_debug site carries a descriptor in the section
 * __verbose (one section per module); queries switch sites on and off at
 * run time.  A site is tested through its own static key, so a disabled
 * site costs one patched no-op. */
#ifndef KOVRA_DYNAMIC_DEBUG_H
#define KOVRA_DYNAMIC_DEBUG_H

#include <stddef.h>
#include <kovra/types.h>
#include <kovra/jump_label.h>

/* Flags of a site, and their letters in the query language. */
#define _DPRINTK_FLAGS_NONE          0
#define _DPRINTK_FLAGS_PRINT         (1 << 0) /* p */
#define _DPRINTK_FLAGS_INCL_MODNAME  (1 << 1) /* m */
#define _DPRINTK_FLAGS_INCL_FUNCNAME (1 << 2) /* f */
#define _DPRINTK_FLAGS_INCL_LINENO   (1 << 3) /* l */
#define _DPRINTK_FLAGS_INCL_TID      (1 << 4) /* t */
#ifdef DEBUG
#define _DPRINTK_FLAGS_DEFAULT _DPRINTK_FLAGS_PRINT
#else
#define _DPRINTK_FLAGS_DEFAULT 0
#endif

/* One print site. */
struct _ddebug {
	/* Null for built-in code compiled without a module name: start-up
	 * names the site after its file. */
	const char *modname;
	const char *function;
	const char *filename;
	const char *format;
	unsigned int lineno : 18;
	unsigned int flags : 8;
	union {
		struct static_key_true dd_key_true;
		struct static_key_false dd_key_false;
	} key;
} __aligned(8);

static_assert(sizeof(struct _ddebug) == 64);
static_assert(offsetof(struct _ddebug, function) == 8);
static_assert(offsetof(struct _ddebug, filename) == 16);
static_assert(offsetof(struct _ddebug, format) == 24);
static_assert(offsetof(struct _ddebug, key) == 40);

struct device;

KOVRA_BEGIN_DECLS
extern struct _ddebug __start___verbose[], __stop___verbose[];

int ddebug_add_module(struct _ddebug *tab, unsigned int n, const char *modname);
int ddebug_remove_module(const char *mod_name);
/* The module loader's handler of parameters a module does not declare:
 * "dyndbg" applies its queries to the module. */
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname);
/* Runs ";"- or newline-separated queries; the number of sites matched, or
 * the last error. */
int ddebug_exec_queries(char *query, const char *modname);

__printf(2, 3) void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...);
__printf(3, 4) void __dynamic_dev_dbg(struct _ddebug *descriptor, const struct device *dev,
				      const char *fmt, ...);
KOVRA_END_DECLS

#ifdef KBUILD_MODNAME
#define __DDEBUG_MODNAME KBUILD_MODNAME
#else
#define __DDEBUG_MODNAME nullptr
#endif

#ifndef KOVRA_HOST
#define __DDEBUG_SECTION __used __section("__verbose")
#else
#define __DDEBUG_SECTION
#endif

#if _DPRINTK_FLAGS_DEFAULT & _DPRINTK_FLAGS_PRINT
#define __DDEBUG_KEY_INIT .dd_key_true = STATIC_KEY_TRUE_INIT
#define DYNAMIC_DEBUG_BRANCH(descriptor) static_branch_likely(&(descriptor).key.dd_key_true)
#else
#define __DDEBUG_KEY_INIT .dd_key_false = STATIC_KEY_FALSE_INIT
#define DYNAMIC_DEBUG_BRANCH(descriptor) static_branch_unlikely(&(descriptor).key.dd_key_false)
#endif

#define DEFINE_DYNAMIC_DEBUG_METADATA(name, fmt)                          \
	static struct _ddebug __DDEBUG_SECTION __aligned(8) name = {      \
		.modname = __DDEBUG_MODNAME,                              \
		.function = __func__,                                     \
		.filename = __FILE__,                                     \
		.format = (fmt),                                          \
		.lineno = __LINE__,                                       \
		.flags = _DPRINTK_FLAGS_DEFAULT,                          \
		.key = { __DDEBUG_KEY_INIT },                             \
	}

#define dynamic_pr_debug(fmt, ...) do {                                   \
	DEFINE_DYNAMIC_DEBUG_METADATA(__ddebug_site, fmt);                \
	if (DYNAMIC_DEBUG_BRANCH(__ddebug_site))                          \
		__dynamic_pr_debug(&__ddebug_site, pr_fmt(fmt), ##__VA_ARGS__); \
} while (0)

#define dynamic_dev_dbg(dev, fmt, ...) do {                               \
	DEFINE_DYNAMIC_DEBUG_METADATA(__ddebug_site, fmt);                \
	if (DYNAMIC_DEBUG_BRANCH(__ddebug_site))                          \
		__dynamic_dev_dbg(&__ddebug_site, dev, fmt, ##__VA_ARGS__); \
} while (0)

#endif
