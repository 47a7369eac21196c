/* Named settings of built-in code and modules: one record per parameter,
 * naming a variable and the operations that convert text to it and back.
 * Built-in records are gathered by the linker between __start___param and
 * __stop___param; a module carries its own table. */
#ifndef KOVRA_MODULEPARAM_H
#define KOVRA_MODULEPARAM_H

#include <kovra/types.h>
#include <kovra/compiler.h>

struct module;
struct kernel_param;
struct kset;
struct kobj_type;
struct module_attribute;
struct module_kobject;

/* The parameter may be given without "=" and a value. */
#define KERNEL_PARAM_OPS_FL_NOARG (1 << 0)
/* Setting the parameter taints the kernel. */
#define KERNEL_PARAM_FL_UNSAFE (1 << 0)

struct kernel_param_ops {
	unsigned int flags;
	/* 0 or a negative error. */
	int (*set)(const char *val, const struct kernel_param *kp);
	/* Writes into a page-sized buffer, without a newline; returns the
	 * number of characters or a negative error. */
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

/* A fixed buffer: maxlen counts the terminator. */
struct kparam_string {
	unsigned int maxlen;
	char *string;
};

/* An array of max elements of elemsize bytes; *num, when given, receives
 * the number of elements set. */
struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const struct kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;		/* sysfs mode; 0: no file */
	s8 level;		/* initcall level, or -1 */
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};

static_assert(sizeof(struct kernel_param) == 40);
static_assert(__builtin_offsetof(struct kernel_param, mod) == 8);
static_assert(__builtin_offsetof(struct kernel_param, ops) == 16);
static_assert(__builtin_offsetof(struct kernel_param, perm) == 24);
static_assert(__builtin_offsetof(struct kernel_param, level) == 26);
static_assert(__builtin_offsetof(struct kernel_param, flags) == 27);
static_assert(__builtin_offsetof(struct kernel_param, arg) == 32);

#ifndef THIS_MODULE
#ifdef MODULE
KOVRA_BEGIN_DECLS
extern struct module __this_module;
KOVRA_END_DECLS
#define THIS_MODULE (&__this_module)
#else
#define THIS_MODULE ((struct module *)0)
#endif
#endif

/* Built-in code names its parameters "<module>.<name>"; a module's own
 * table carries bare names (the loader knows the module). */
#ifndef MODULE_PARAM_PREFIX
#if !defined(MODULE) && defined(KBUILD_MODNAME)
#define MODULE_PARAM_PREFIX KBUILD_MODNAME "."
#else
#define MODULE_PARAM_PREFIX ""
#endif
#endif

/* No parameter file may be writable by everyone. */
#define __param_perm_check(perm) \
	static_assert((perm) >= 0 && (perm) <= 0777 && !((perm) & 0002), \
		      "bad parameter permissions")

#ifndef KOVRA_HOST
#define __param_section __used __section("__param") __aligned(sizeof(void *))
#else
#define __param_section [[maybe_unused]]
#endif

/* One record; `arg` is the initialiser of the union (".str = ..." and
 * ".arr = ..." select the other members). */
#define __module_param_call(prefix, name, ops, arg, perm, level, flags)  \
	__param_perm_check(perm);                                         \
	static const char __param_str_##name[] = prefix #name;            \
	static const struct kernel_param __param_##name __param_section = \
		{ __param_str_##name, THIS_MODULE, ops, (u16)(perm),      \
		  (s8)(level), (u8)(flags), { arg } }

/* The variable must have the type the operations convert to.  (No
 * standard header here: the C++ library's undefine the kernel's min and
 * max.) */
extern "C++" {
template <typename A, typename B> struct __kparam_same_type { static constexpr bool value = false; };
template <typename A> struct __kparam_same_type<A, A> { static constexpr bool value = true; };
}
#define __param_check(name, p, type)                                  \
	static_assert(__kparam_same_type<decltype(p), type *>::value, \
		      "parameter " #name " has the wrong type")

#define param_check_byte(name, p)   __param_check(name, p, unsigned char)
#define param_check_short(name, p)  __param_check(name, p, short)
#define param_check_ushort(name, p) __param_check(name, p, unsigned short)
#define param_check_int(name, p)    __param_check(name, p, int)
#define param_check_uint(name, p)   __param_check(name, p, unsigned int)
#define param_check_long(name, p)   __param_check(name, p, long)
#define param_check_ulong(name, p)  __param_check(name, p, unsigned long)
#define param_check_ullong(name, p) __param_check(name, p, unsigned long long)
#define param_check_charp(name, p)  __param_check(name, p, char *)
#define param_check_bool(name, p)   __param_check(name, p, bool)
#define param_check_bool_enable_only(name, p) __param_check(name, p, bool)
#define param_check_invbool(name, p) __param_check(name, p, bool)
#define param_check_bint(name, p)   __param_check(name, p, int)

/* A parameter with its own operations. */
#define module_param_cb(name, ops, arg, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)
#define module_param_cb_unsafe(name, ops, arg, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, KERNEL_PARAM_FL_UNSAFE)

/* Built-in parameters applied just before an initcall level runs. */
#define __level_param_cb(name, ops, arg, perm, level) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, level, 0)
#define core_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 1)
#define postcore_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 2)
#define arch_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 3)
#define subsys_param_cb(name, ops, arg, perm)   __level_param_cb(name, ops, arg, perm, 4)
#define fs_param_cb(name, ops, arg, perm)       __level_param_cb(name, ops, arg, perm, 5)
#define device_param_cb(name, ops, arg, perm)   __level_param_cb(name, ops, arg, perm, 6)
#define late_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 7)

/* A parameter named `name` setting the variable `value` of a standard
 * type (byte, short, ushort, int, uint, long, ulong, ullong, charp, bool,
 * invbool, bint). */
#define module_param_named(name, value, type, perm) \
	param_check_##type(name, &(value));         \
	module_param_cb(name, &param_ops_##type, &(value), perm)
#define module_param_named_unsafe(name, value, type, perm) \
	param_check_##type(name, &(value));                \
	module_param_cb_unsafe(name, &param_ops_##type, &(value), perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define module_param_unsafe(name, type, perm) module_param_named_unsafe(name, name, type, perm)

/* A parameter with a bare name, also in built-in code. */
#define core_param(name, var, type, perm) \
	param_check_##type(name, &(var)); \
	__module_param_call("", name, &param_ops_##type, &(var), perm, -1, 0)

/* A string copied into the fixed buffer `string` of `len` bytes. */
#define module_param_string(name, string, len, perm)                     \
	static const struct kparam_string __param_string_##name =         \
		{ len, string };                                          \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_string, \
			    .str = &__param_string_##name, perm, -1, 0)

/* A comma-separated list into `array`; *nump receives the count. */
#define module_param_array_named(name, array, type, nump, perm)          \
	param_check_##type(name, &(array)[0]);                            \
	static const struct kparam_array __param_arr_##name = {           \
		sizeof(array) / sizeof((array)[0]), sizeof((array)[0]),   \
		nump, &param_ops_##type, (void *)(array) };               \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_array_ops,  \
			    .arr = &__param_arr_##name, perm, -1, 0)
#define module_param_array(name, type, nump, perm) \
	module_param_array_named(name, name, type, nump, perm)

KOVRA_BEGIN_DECLS
#ifndef KOVRA_HOST
extern const struct kernel_param __start___param[], __stop___param[];
#endif

/* Null when the whole string was used, the text after a "--" word, or an
 * error pointer for the last argument that failed. */
char *parse_args(const char *doing, char *args, const struct kernel_param *params,
		 unsigned int num, s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg));

/* Parameter names compare with '-' and '_' equal. */
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);

void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);
void destroy_params(const struct kernel_param *params, unsigned int num);
/* Warns and taints when kp is marked unsafe; before each set. */
void param_check_unsafe(const struct kernel_param *kp);

/* /sys/module: the set of module directories, their type (attribute
 * reads and writes go to the module attribute's own show and store), and
 * whether the set exists yet. */
extern struct kset *module_kset;
extern const struct kobj_type module_ktype;
extern int module_sysfs_initialized;
/* The "parameters" directory of a loaded module: one file per parameter
 * with a non-zero perm. */
[[nodiscard]] int module_param_sysfs_setup(struct module *mod, const struct kernel_param *kparam,
					   unsigned int num_params);
void module_param_sysfs_remove(struct module *mod);
/* A module directory's "uevent" file: an action name written sends it. */
extern const struct module_attribute module_uevent;
ssize_t module_uevent_store(struct module_attribute *mattr, struct module_kobject *mk,
			    const char *buffer, size_t count);

extern const struct kernel_param_ops param_ops_byte;
extern const struct kernel_param_ops param_ops_short;
extern const struct kernel_param_ops param_ops_ushort;
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_long;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_ullong;
extern const struct kernel_param_ops param_ops_charp;
extern const struct kernel_param_ops param_ops_bool;
extern const struct kernel_param_ops param_ops_bool_enable_only;
extern const struct kernel_param_ops param_ops_invbool;
extern const struct kernel_param_ops param_ops_bint;
extern const struct kernel_param_ops param_ops_string;
extern const struct kernel_param_ops param_array_ops;

int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);
int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);
int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);
int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);
int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);
int param_set_bint(const char *val, const struct kernel_param *kp);
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);
KOVRA_END_DECLS

#endif
