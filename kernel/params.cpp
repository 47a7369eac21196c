/* Kernel and module parameters: splitting an argument string into
 * name=value words, handing each to the parameter of that name, and the
 * standard conversions between text and variables.
 *
 * The /sys/module files are in params_sysfs.cpp. */
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/ctype.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/kstrtox.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/taint.h>
#include <asm/page.h>

/* The longest value a string-pointer parameter takes. */
#define CHARP_MAX_LEN 1024

KOVRA_BEGIN_DECLS

/*
 * A lock that is held across set and get, which may allocate and so may
 * sleep once there is a scheduler: taken without disabling interrupts or
 * preemption.  Until sleeping locks exist, a contender spins.
 */
struct param_mutex {
	unsigned int locked;
};

static void param_mutex_lock(struct param_mutex *m)
{
	while (__atomic_exchange_n(&m->locked, 1, __ATOMIC_ACQUIRE))
		while (__atomic_load_n(&m->locked, __ATOMIC_RELAXED))
			__builtin_ia32_pause();
}

static void param_mutex_unlock(struct param_mutex *m)
{
	__atomic_store_n(&m->locked, 0, __ATOMIC_RELEASE);
}

static bool param_mutex_is_locked(struct param_mutex *m)
{
	return __atomic_load_n(&m->locked, __ATOMIC_RELAXED) != 0;
}

/* Guards set and get of built-in parameters.  Modules have no records of
 * their own yet, so they share it. */
static struct param_mutex param_lock;

void kernel_param_lock(struct module *mod)
{
	param_mutex_lock(&param_lock);
}

void kernel_param_unlock(struct module *mod)
{
	param_mutex_unlock(&param_lock);
}

static void check_kparam_locked(struct module *mod)
{
	BUG_ON(!param_mutex_is_locked(&param_lock));
}

/* ------------------------------------------------- copied string values */

/*
 * String values copied once the allocator is up, so that a later set or
 * param_free_charp frees only what this code allocated (earlier values
 * point into the command line, which is kept).
 */
struct kmalloced_param {
	struct kmalloced_param *next;
	char val[];
};

static struct kmalloced_param *kmalloced_params;
static struct param_mutex kmalloced_params_lock;

static char *kmalloc_parameter(size_t size)
{
	struct kmalloced_param *p;

	p = (struct kmalloced_param *)kmalloc(sizeof(*p) + size, GFP_KERNEL);
	if (!p)
		return nullptr;

	param_mutex_lock(&kmalloced_params_lock);
	p->next = kmalloced_params;
	kmalloced_params = p;
	param_mutex_unlock(&kmalloced_params_lock);
	return p->val;
}

/* Frees the value only if it came from kmalloc_parameter. */
static void maybe_kfree_parameter(void *param)
{
	struct kmalloced_param **pp;

	param_mutex_lock(&kmalloced_params_lock);
	for (pp = &kmalloced_params; *pp; pp = &(*pp)->next) {
		struct kmalloced_param *p = *pp;

		if (p->val == param) {
			*pp = p->next;
			kfree(p);
			break;
		}
	}
	param_mutex_unlock(&kmalloced_params_lock);
}

/* ------------------------------------------------------------- parsing */

static char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

/* The first n characters of the two names agree, '-' matching '_'; the
 * comparison stops at the end of both names. */
bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
		if (!a[i])
			break;
	}
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

void param_check_unsafe(const struct kernel_param *kp)
{
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_warn("Setting dangerous option %s - tainting kernel", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
}

static int parse_one(char *param, char *val, const char *doing,
		     const struct kernel_param *params, unsigned int num_params,
		     s16 min_level, s16 max_level, void *arg,
		     int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned int i = 0; i < num_params; i++) {
		const struct kernel_param *kp = &params[i];
		int err;

		if (!parameq(param, kp->name))
			continue;
		/* Another pass of the start sequence applies it. */
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;

		kernel_param_lock(kp->mod);
		param_check_unsafe(kp);
		err = kp->ops->set(val, kp);
		kernel_param_unlock(kp->mod);
		return err;
	}

	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

/*
 * Cuts the next word off args in place: it runs to the next blank outside
 * double quotes.  The first '=' after its first character separates name
 * and value; quotes around the value or the whole word go.  Returns the
 * start of the following word.
 */
static char *next_arg(char *args, char **param, char **val)
{
	size_t i, equals = 0;
	bool in_quote = false, quoted = false;
	char *next;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		/* The value loses its quotes. */
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	/* A line that ends inside an opening quote leaves nothing after it
	 * (i is 0): there is no closing quote to drop, and i - 1 would wrap. */
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		next = args + i + 1;
	} else {
		next = args + i;
	}

	return skip_spaces(next);
}

char *parse_args(const char *doing, char *args, const struct kernel_param *params,
		 unsigned int num, s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);

	while (*args) {
		bool irq_was_disabled;
		int ret;

		args = next_arg(args, &param, &val);
		/* The rest belongs to someone else. */
		if (!val && strcmp(param, "--") == 0)
			return err ? err : args;

		irq_was_disabled = irqs_disabled();
		ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'", doing, val ? val : "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'", doing, val ? val : "", param);
			break;
		}
		err = (char *)ERR_PTR(ret);
	}
	return err;
}

/* ------------------------------------------------- standard operations */

#define STANDARD_PARAM_DEF(name, type, format, strtox)                          \
	int param_set_##name(const char *val, const struct kernel_param *kp)    \
	{                                                                       \
		return strtox(val, 0, (type *)kp->arg);                         \
	}                                                                       \
	int param_get_##name(char *buffer, const struct kernel_param *kp)      \
	{                                                                       \
		return scnprintf(buffer, PAGE_SIZE, format, *(type *)kp->arg);  \
	}                                                                       \
	const struct kernel_param_ops param_ops_##name = {                      \
		0, param_set_##name, param_get_##name, nullptr                  \
	};                                                                      \
	EXPORT_SYMBOL(param_set_##name);                                        \
	EXPORT_SYMBOL(param_get_##name);                                        \
	EXPORT_SYMBOL(param_ops_##name)

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8);
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16);
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16);
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint);
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint);
STANDARD_PARAM_DEF(long, long, "%li", kstrtol);
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul);
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull);

int param_set_charp(const char *val, const struct kernel_param *kp)
{
	char **slot = (char **)kp->arg;
	size_t len = strlen(val);

	if (len > CHARP_MAX_LEN) {
		pr_err("%s: string parameter too long", kp->name);
		return -ENOSPC;
	}

	if (slab_is_available()) {
		/* The old value goes only once the new one is in hand. */
		char *copy = kmalloc_parameter(len + 1);

		if (!copy)
			return -ENOMEM;
		memcpy(copy, val, len + 1);
		maybe_kfree_parameter(*slot);
		*slot = copy;
	} else {
		/* Early: the command line is kept, point into it. */
		maybe_kfree_parameter(*slot);
		*slot = (char *)val;
	}
	return 0;
}

int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s", *(char **)kp->arg);
}

void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*(char **)arg);
}

const struct kernel_param_ops param_ops_charp = {
	0, param_set_charp, param_get_charp, param_free_charp
};
EXPORT_SYMBOL(param_ops_charp);

/* No value means "1". */
int param_set_bool(const char *val, const struct kernel_param *kp)
{
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%c", *(bool *)kp->arg ? 'Y' : 'N');
}

const struct kernel_param_ops param_ops_bool = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool, nullptr
};
EXPORT_SYMBOL(param_ops_bool);

/* Once true, never false again. */
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool orig_value = *(bool *)kp->arg;
	bool new_value;
	struct kernel_param dummy_kp = *kp;
	int err;

	dummy_kp.arg = &new_value;
	err = param_set_bool(val, &dummy_kp);
	if (err)
		return err;

	if (!new_value && orig_value)
		return -EROFS;
	if (new_value)
		*(bool *)kp->arg = true;
	return 0;
}

const struct kernel_param_ops param_ops_bool_enable_only = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool, nullptr
};
EXPORT_SYMBOL(param_ops_bool_enable_only);

int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	struct kernel_param dummy = *kp;
	bool boolval;
	int ret;

	dummy.arg = &boolval;
	ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*(bool *)kp->arg = !boolval;
	return ret;
}

int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%c", *(bool *)kp->arg ? 'N' : 'Y');
}

const struct kernel_param_ops param_ops_invbool = {
	0, param_set_invbool, param_get_invbool, nullptr
};
EXPORT_SYMBOL(param_ops_invbool);

/* A boolean kept in an int: 0 or 1. */
int param_set_bint(const char *val, const struct kernel_param *kp)
{
	struct kernel_param boolkp = *kp;
	bool v;
	int ret;

	boolkp.arg = &v;
	ret = param_set_bool(val, &boolkp);
	if (ret == 0)
		*(int *)kp->arg = v;
	return ret;
}

const struct kernel_param_ops param_ops_bint = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bint, param_get_int, nullptr
};
EXPORT_SYMBOL(param_ops_bint);

/* ---------------------------------------------------------- fixed strings */

int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;

	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

int param_get_string(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;

	strlcpy(buffer, kps->string, min((size_t)kps->maxlen, (size_t)PAGE_SIZE));
	return strlen(buffer);
}

const struct kernel_param_ops param_ops_string = {
	0, param_set_copystring, param_get_string, nullptr
};
EXPORT_SYMBOL(param_ops_string);

/* ---------------------------------------------------------------- arrays */

static unsigned int array_count(const struct kparam_array *arr)
{
	return arr->num ? min(*arr->num, arr->max) : arr->max;
}

/* Each comma-separated element of val is cut off in place and set with the
 * element operations; at least `min` and at most `max` elements. */
static int param_array(struct module *mod, const char *name, const char *val,
		       unsigned int min, unsigned int max, void *elem, int elemsize,
		       int (*set)(const char *, const struct kernel_param *kp), s8 level,
		       unsigned int *num)
{
	struct kernel_param kp = {};
	char save;
	int ret;

	/* Messages name the array. */
	kp.name = name;
	kp.mod = mod;
	kp.arg = elem;
	kp.level = level;

	*num = 0;
	do {
		size_t len;

		if (*num == max) {
			pr_err("%s: can only take %i arguments", name, max);
			return -EINVAL;
		}
		len = strcspn(val, ",");

		save = val[len];
		((char *)val)[len] = '\0';
		check_kparam_locked(mod);
		ret = set(val, &kp);
		if (ret != 0)
			return ret;

		kp.arg = (char *)kp.arg + elemsize;
		val += len + 1;
		(*num)++;
	} while (save == ',');

	if (*num < min) {
		pr_err("%s: needs at least %i arguments", name, min);
		return -EINVAL;
	}
	return 0;
}

static int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	unsigned int temp_num;

	return param_array(kp->mod, kp->name, val, 1, arr->max, arr->elem, arr->elemsize,
			   arr->ops->set, kp->level, arr->num ? arr->num : &temp_num);
}

/* The elements joined by ','.  Each element is formatted apart and the
 * result is cut at the page: the element getters assume a whole page. */
static int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	struct kernel_param p = *kp;
	unsigned int n = array_count(arr);
	size_t off = 0;
	char *scratch;

	scratch = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!scratch)
		return -ENOMEM;

	for (unsigned int i = 0; i < n && off < PAGE_SIZE - 1; i++) {
		int ret;
		size_t len;

		if (i)
			buffer[off++] = ',';
		p.arg = (char *)arr->elem + (size_t)arr->elemsize * i;
		check_kparam_locked(p.mod);
		ret = arr->ops->get(scratch, &p);
		if (ret < 0) {
			kfree(scratch);
			return ret;
		}
		len = min((size_t)ret, PAGE_SIZE - 1 - off);
		memcpy(buffer + off, scratch, len);
		off += len;
	}
	buffer[off] = '\0';
	kfree(scratch);
	return (int)off;
}

static void param_array_free(void *arg)
{
	const struct kparam_array *arr = (const struct kparam_array *)arg;

	if (!arr->ops->free)
		return;
	for (unsigned int i = 0; i < array_count(arr); i++)
		arr->ops->free((char *)arr->elem + (size_t)arr->elemsize * i);
}

const struct kernel_param_ops param_array_ops = {
	0, param_array_set, param_array_get, param_array_free
};

/* When a module goes: release what its parameters hold. */
void destroy_params(const struct kernel_param *params, unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}

KOVRA_END_DECLS
