/* Dynamic debug: the tables of print sites and the query language that
 * switches them.
 *
 * A query is "[keyword value]... flags": keywords func, file, module,
 * format and line select sites; the flags word ("+", "-" or "=" and the
 * letters p, m, f, l, t or "_") changes them.  Several queries are
 * separated by ";" or newlines.  The tables and every flag change are
 * guarded by ddebug_lock; enabling a site patches code through its static
 * key, which may sleep, so queries run in process context only.
 */
#define MODULE_PARAM_PREFIX "dynamic_debug."
#define pr_fmt(fmt) "dynamic_debug:%s: " fmt, __func__

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/ctype.h>
#include <kovra/dynamic_debug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/list.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/parser.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/string_helpers.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/device.h>
#include <kovra/debugfs.h>
#include <kovra/fs.h>
#include <kovra/mm_util.h>
#include <kovra/seq_file.h>

#define MAXWORDS 9           /* words of one query */
#define PREFIX_SIZE 64       /* the message prefix, with its NUL */
#define DDEBUG_STRING_SIZE 1024
#define USER_BUF_PAGE 4096   /* the largest write of the control file, with its NUL */

struct task_struct;
struct device;

/* One module's sites; the descriptors themselves stay where they are. */
struct ddebug_table {
	struct list_head link;
	const char *mod_name;
	unsigned int num_ddebugs;
	struct _ddebug *ddebugs;
};

/* What a query selects; null strings and 0 line bounds match anything. */
struct ddebug_query {
	const char *filename;
	const char *module;
	const char *function;
	const char *format;
	unsigned int first_lineno, last_lineno;
};

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(ddebug_lock);
static LIST_HEAD(ddebug_tables);
static int verbose;
module_param(verbose, int, 0644);

static char ddebug_setup_string[DDEBUG_STRING_SIZE] __initdata;
static bool ddebug_init_success;

#define vpr_info(fmt, ...) do {                                           \
	if (verbose)                                                      \
		pr_info(fmt, ##__VA_ARGS__);                              \
} while (0)

static const struct {
	unsigned int flag;
	char opt_char;
} opt_array[] = {
	{ _DPRINTK_FLAGS_PRINT, 'p' },
	{ _DPRINTK_FLAGS_INCL_MODNAME, 'm' },
	{ _DPRINTK_FLAGS_INCL_FUNCNAME, 'f' },
	{ _DPRINTK_FLAGS_INCL_LINENO, 'l' },
	{ _DPRINTK_FLAGS_INCL_TID, 't' },
	{ _DPRINTK_FLAGS_NONE, '_' },
};

/* The flag letters of a site in p, m, f, l, t order, "_" for none. */
static char *ddebug_describe_flags(const struct _ddebug *dp, char *buf, size_t maxlen)
{
	char *p = buf;

	BUG_ON(maxlen < ARRAY_SIZE(opt_array));
	for (const auto &o : opt_array)
		if (o.flag && (dp->flags & o.flag))
			*p++ = o.opt_char;
	if (p == buf)
		*p++ = '_';
	*p = '\0';
	return buf;
}

/* A path relative to the source tree's root, as the build compiled it. */
static const char *trim_prefix(const char *path)
{
	static const char self[] = __FILE__;
	static const char tail[] = "lib/dynamic_debug.cpp";
	size_t skip = sizeof(self) - sizeof(tail);

	if (sizeof(self) < sizeof(tail) || strcmp(self + skip, tail) != 0)
		return path;
	return strncmp(path, self, skip) == 0 ? path + skip : path;
}

static const char *last_component(const char *path)
{
	const char *slash = strrchr(path, '/');

	return slash ? slash + 1 : path;
}

static void vpr_info_dq(const struct ddebug_query *query, const char *msg)
{
	if (!verbose)
		return;
	pr_info("%s: func=\"%s\" file=\"%s\" module=\"%s\" format=\"%s\" lineno=%u-%u\n", msg,
		query->function ? query->function : "", query->filename ? query->filename : "",
		query->module ? query->module : "", query->format ? query->format : "",
		query->first_lineno, query->last_lineno);
}

/* --------------------------------------------------------------- matching */

static bool ddebug_site_matches(const struct ddebug_query *query, const struct _ddebug *dp)
{
	if (query->filename && !match_wildcard(query->filename, dp->filename) &&
	    !match_wildcard(query->filename, last_component(dp->filename)) &&
	    !match_wildcard(query->filename, trim_prefix(dp->filename)))
		return false;
	if (query->function && !match_wildcard(query->function, dp->function))
		return false;
	if (query->format && !strstr(dp->format, query->format))
		return false;
	if (query->first_lineno && dp->lineno < query->first_lineno)
		return false;
	if (query->last_lineno && dp->lineno > query->last_lineno)
		return false;
	return true;
}

/* Applies new flags ((old & mask) | flags) to every matching site; the
 * number of sites matched. */
static int ddebug_change(const struct ddebug_query *query, unsigned int flags, unsigned int mask)
{
	struct ddebug_table *dt;
	char flagbuf[10];
	int nfound = 0;

	mutex_lock(&ddebug_lock);
	list_for_each_entry(dt, &ddebug_tables, link) {
		if (query->module && !match_wildcard(query->module, dt->mod_name))
			continue;

		for (unsigned int i = 0; i < dt->num_ddebugs; i++) {
			struct _ddebug *dp = &dt->ddebugs[i];
			unsigned int newflags;

			if (!ddebug_site_matches(query, dp))
				continue;
			nfound++;

			newflags = (dp->flags & mask) | flags;
			if (newflags == dp->flags)
				continue;
			/* Only the print bit decides whether the site runs. */
			if (newflags & _DPRINTK_FLAGS_PRINT) {
				if (!(dp->flags & _DPRINTK_FLAGS_PRINT))
					static_branch_enable(&dp->key.dd_key_true);
			} else if (dp->flags & _DPRINTK_FLAGS_PRINT) {
				static_branch_disable(&dp->key.dd_key_true);
			}
			dp->flags = newflags;
			vpr_info("changed %s:%d [%s]%s =%s\n", trim_prefix(dp->filename), dp->lineno,
				 dt->mod_name, dp->function,
				 ddebug_describe_flags(dp, flagbuf, sizeof(flagbuf)));
		}
	}
	mutex_unlock(&ddebug_lock);

	if (!nfound && verbose)
		pr_info("no matches for query\n");
	return nfound;
}

/* ---------------------------------------------------------------- parsing */

/* Splits buf in place into at most maxwords words: blank-separated, or
 * quoted with ' or " (the quotes dropped); a word starting with "#" ends
 * the query.  The number of words, or -EINVAL. */
static int ddebug_tokenize(char *buf, char *words[], int maxwords)
{
	int nwords = 0;

	while (*buf) {
		char *end;

		buf = skip_spaces(buf);
		if (!*buf || *buf == '#')
			break;

		if (*buf == '"' || *buf == '\'') {
			int quote = *buf++;

			for (end = buf; *end && *end != quote; end++)
				;
			if (!*end) {
				pr_err("unclosed quote: %s\n", buf);
				return -EINVAL;
			}
		} else {
			for (end = buf; *end && !isspace(*end); end++)
				;
		}

		if (nwords == maxwords) {
			pr_err("too many words, legal max <=%d\n", maxwords);
			return -EINVAL;
		}
		if (*end)
			*end++ = '\0';
		words[nwords++] = buf;
		buf = end;
	}

	if (verbose) {
		pr_info("split into words:");
		for (int i = 0; i < nwords; i++)
			pr_cont(" \"%s\"", words[i]);
		pr_cont("\n");
	}
	return nwords;
}

/* An empty number is no bound. */
static int parse_lineno(const char *str, unsigned int *val)
{
	if (*str == '\0') {
		*val = 0;
		return 0;
	}
	if (kstrtouint(str, 10, val) < 0) {
		pr_err("bad line-number: %s\n", str);
		return -EINVAL;
	}
	return 0;
}

static int check_set(const char **dest, char *src, const char *name)
{
	int rc = 0;

	if (*dest) {
		rc = -EINVAL;
		pr_err("match-spec:%s val:%s overridden by %s\n", name, *dest, src);
	}
	*dest = src;
	return rc;
}

/* Keyword and value pairs; a module given by the caller is preset. */
static int ddebug_parse_query(char *words[], int nwords, struct ddebug_query *query,
			      const char *modname)
{
	int rc = 0;

	if (nwords % 2 != 0) {
		pr_err("expecting pairs of match-spec <value>\n");
		return -EINVAL;
	}
	memset(query, 0, sizeof(*query));
	if (modname)
		query->module = modname;

	for (int i = 0; i < nwords; i += 2) {
		char *keyword = words[i], *arg = words[i + 1];

		if (!strcmp(keyword, "func")) {
			rc = check_set(&query->function, arg, "func");
		} else if (!strcmp(keyword, "file")) {
			rc = check_set(&query->filename, arg, "file");
		} else if (!strcmp(keyword, "module")) {
			rc = check_set(&query->module, arg, "module");
		} else if (!strcmp(keyword, "format")) {
			string_unescape(arg, arg, strlen(arg) + 1,
					UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_SPECIAL);
			rc = check_set(&query->format, arg, "format");
		} else if (!strcmp(keyword, "line")) {
			char *first = arg;
			char *last = strchr(first, '-');

			if (query->first_lineno || query->last_lineno) {
				pr_err("match-spec: line used 2x\n");
				return -EINVAL;
			}
			if (last)
				*last++ = '\0';
			if (parse_lineno(first, &query->first_lineno) < 0)
				return -EINVAL;
			if (last) {
				if (parse_lineno(last, &query->last_lineno) < 0)
					return -EINVAL;
				if (query->last_lineno && query->last_lineno < query->first_lineno) {
					pr_err("last-line:%d < 1st-line:%d\n", query->last_lineno,
					       query->first_lineno);
					return -EINVAL;
				}
			} else {
				query->last_lineno = query->first_lineno;
			}
		} else {
			pr_err("unknown keyword \"%s\"\n", keyword);
			return -EINVAL;
		}
		if (rc)
			return rc;
	}
	vpr_info_dq(query, "parsed");
	return 0;
}

/* "+", "-" or "=" and the flag letters: "=" replaces (mask 0), "+" adds
 * (mask all ones), "-" removes (mask the complement, nothing added). */
static int ddebug_parse_flags(const char *str, unsigned int *flagsp, unsigned int *maskp)
{
	const char *word = str;
	unsigned int flags = 0;
	int op;

	switch (*str) {
	case '+':
	case '-':
	case '=':
		op = *str++;
		break;
	default:
		pr_err("bad flag-op %c, at start of %s\n", *str, str);
		return -EINVAL;
	}
	vpr_info("op='%c'\n", op);

	for (; *str; ++str) {
		bool known = false;

		for (const auto &o : opt_array) {
			if (*str == o.opt_char) {
				flags |= o.flag;
				known = true;
				break;
			}
		}
		if (!known) {
			pr_err("unknown flag '%c' in \"%s\"\n", *str, word);
			return -EINVAL;
		}
	}
	vpr_info("flags=0x%x\n", flags);

	switch (op) {
	case '=':
		*maskp = 0;
		*flagsp = flags;
		break;
	case '+':
		*maskp = ~0U;
		*flagsp = flags;
		break;
	case '-':
		*maskp = ~flags;
		*flagsp = 0;
		break;
	}
	vpr_info("*flagsp=0x%x *maskp=0x%x\n", *flagsp, *maskp);
	return 0;
}

static int ddebug_exec_query(char *query_string, const char *modname)
{
	unsigned int flags = 0, mask = 0;
	struct ddebug_query query;
	char *words[MAXWORDS];
	int nwords, nfound;

	nwords = ddebug_tokenize(query_string, words, MAXWORDS);
	if (nwords <= 0) {
		pr_err("tokenize failed\n");
		return -EINVAL;
	}
	/* The flags come last, so that the rest are pairs. */
	if (ddebug_parse_flags(words[nwords - 1], &flags, &mask)) {
		pr_err("flags parse failed\n");
		return -EINVAL;
	}
	if (ddebug_parse_query(words, nwords - 1, &query, modname)) {
		pr_err("query parse failed\n");
		return -EINVAL;
	}
	nfound = ddebug_change(&query, flags, mask);
	vpr_info_dq(&query, nfound ? "applied" : "no-match");
	return nfound;
}

int ddebug_exec_queries(char *query, const char *modname)
{
	char *split;
	int i = 0, errs = 0, exitcode = 0, rc, nfound = 0;

	for (; query; query = split) {
		split = strpbrk(query, ";\n");
		if (split)
			*split++ = '\0';

		query = skip_spaces(query);
		if (!*query || *query == '#')
			continue;

		vpr_info("query %d: \"%s\"\n", i, query);

		rc = ddebug_exec_query(query, modname);
		if (rc < 0) {
			errs++;
			exitcode = rc;
		} else {
			nfound += rc;
		}
		i++;
	}
	vpr_info("processed %d queries, with %d matches, %d errs\n", i, nfound, errs);

	if (exitcode)
		return exitcode;
	return nfound;
}

/* ------------------------------------------------------- the control file */

/* Where a listing of the control file stands. */
struct ddebug_iter {
	struct ddebug_table *table;
	unsigned int idx;
};

/* The site at the iterator, moving on past tables without sites; null
 * (and no table) at the end. */
static struct _ddebug *ddebug_iter_settle(struct ddebug_iter *iter)
{
	while (iter->table && iter->idx >= iter->table->num_ddebugs) {
		iter->idx = 0;
		if (list_is_last(&iter->table->link, &ddebug_tables))
			iter->table = nullptr;
		else
			iter->table = list_next_entry(iter->table, link);
	}
	return iter->table ? &iter->table->ddebugs[iter->idx] : nullptr;
}

static struct _ddebug *ddebug_iter_first(struct ddebug_iter *iter)
{
	iter->table = list_empty(&ddebug_tables)
			      ? nullptr
			      : list_first_entry(&ddebug_tables, struct ddebug_table, link);
	iter->idx = 0;
	return ddebug_iter_settle(iter);
}

static struct _ddebug *ddebug_iter_next(struct ddebug_iter *iter)
{
	if (!iter->table)
		return nullptr;
	iter->idx++;
	return ddebug_iter_settle(iter);
}

/* Position 0 is the header line; site n is at position n.  The lock is
 * held from here to stop, so one read lists a consistent state. */
static void *ddebug_proc_start(struct seq_file *m, loff_t *pos)
	__acquires(ddebug_lock)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_;
	struct _ddebug *dp;
	loff_t n = *pos;

	mutex_lock(&ddebug_lock);
	if (!n)
		return SEQ_START_TOKEN;
	if (n < 0)
		return nullptr;
	dp = ddebug_iter_first(iter);
	while (dp && --n > 0)
		dp = ddebug_iter_next(iter);
	return dp;
}

static void *ddebug_proc_next(struct seq_file *m, void *p, loff_t *pos)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_;

	++*pos;
	return p == SEQ_START_TOKEN ? ddebug_iter_first(iter) : ddebug_iter_next(iter);
}

static int ddebug_proc_show(struct seq_file *m, void *p)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_;
	struct _ddebug *dp = (struct _ddebug *)p;
	char flagsbuf[ARRAY_SIZE(opt_array) + 1];

	if (p == SEQ_START_TOKEN) {
		seq_puts(m, "# filename:lineno [module]function flags format\n");
		return 0;
	}
	seq_printf(m, "%s:%u [%s]%s =%s \"", trim_prefix(dp->filename), dp->lineno,
		   iter->table->mod_name, dp->function,
		   ddebug_describe_flags(dp, flagsbuf, sizeof(flagsbuf)));
	seq_escape(m, dp->format, "\t\r\n\"");
	seq_puts(m, "\"\n");
	return 0;
}

static void ddebug_proc_stop(struct seq_file *m, void *p)
	__releases(ddebug_lock)
{
	mutex_unlock(&ddebug_lock);
}

static const struct seq_operations ddebug_proc_seqops = {
	.start = ddebug_proc_start,
	.stop = ddebug_proc_stop,
	.next = ddebug_proc_next,
	.show = ddebug_proc_show,
};

static int ddebug_proc_open(struct inode *inode, struct file *file)
{
	vpr_info("called\n");
	return seq_open_private(file, &ddebug_proc_seqops, sizeof(struct ddebug_iter));
}

/* Queries written to the control file: at most one page less its
 * terminator per write. */
static ssize_t ddebug_proc_write(struct file *file, const char __user *ubuf, size_t len,
				 loff_t *offp)
{
	char *tmpbuf;
	int ret;

	if (len == 0)
		return 0;
	if (len > USER_BUF_PAGE - 1) {
		pr_warn("expected <%d bytes into control\n", USER_BUF_PAGE);
		return -E2BIG;
	}
	tmpbuf = (char *)memdup_user_nul(ubuf, len);
	if (IS_ERR(tmpbuf))
		return PTR_ERR(tmpbuf);
	vpr_info("read %d bytes from userspace\n", (int)len);

	ret = ddebug_exec_queries(tmpbuf, nullptr);
	kfree(tmpbuf);
	if (ret < 0)
		return ret;

	*offp += len;
	return (ssize_t)len;
}

static const struct file_operations ddebug_proc_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = ddebug_proc_write,
	.open = ddebug_proc_open,
	.release = seq_release_private,
};

/* --------------------------------------------------------------- printing */

static int remaining(int wrote)
{
	return PREFIX_SIZE - wrote > 0 ? PREFIX_SIZE - wrote : 0;
}

/* The prefix the site's flags ask for; truncated to PREFIX_SIZE - 1. */
static char *dynamic_emit_prefix(const struct _ddebug *desc, char *buf)
{
	int pos_after_tid;
	int pos = 0;

	*buf = '\0';

	if (desc->flags & _DPRINTK_FLAGS_INCL_TID) {
		if (in_interrupt() || in_nmi())
			pos += snprintf(buf + pos, remaining(pos), "<intr> ");
		else
			pos += snprintf(buf + pos, remaining(pos), "[%d] ", task_pid_vnr(get_current()));
	}
	pos_after_tid = pos;
	if (desc->flags & _DPRINTK_FLAGS_INCL_MODNAME)
		pos += snprintf(buf + pos, remaining(pos), "%s:", desc->modname);
	if (desc->flags & _DPRINTK_FLAGS_INCL_FUNCNAME)
		pos += snprintf(buf + pos, remaining(pos), "%s:", desc->function);
	if (desc->flags & _DPRINTK_FLAGS_INCL_LINENO)
		pos += snprintf(buf + pos, remaining(pos), "%d:", desc->lineno);
	if (pos - pos_after_tid)
		pos += snprintf(buf + pos, remaining(pos), " ");
	if (pos >= PREFIX_SIZE)
		buf[PREFIX_SIZE - 1] = '\0';

	return buf;
}

void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;
	char buf[PREFIX_SIZE];

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk(KERN_DEBUG "%s%pV", dynamic_emit_prefix(descriptor, buf), &vaf);
	va_end(args);
}
EXPORT_SYMBOL(__dynamic_pr_debug);

void __dynamic_dev_dbg(struct _ddebug *descriptor, const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (!dev) {
		printk(KERN_DEBUG "(NULL device *): %pV", &vaf);
	} else {
		char buf[PREFIX_SIZE];

		dev_printk_emit(LOGLEVEL_DEBUG, dev, "%s%s %s: %pV",
				dynamic_emit_prefix(descriptor, buf), dev_driver_string(dev),
				dev_name(dev), &vaf);
	}
	va_end(args);
}
EXPORT_SYMBOL(__dynamic_dev_dbg);

/* ----------------------------------------------------------------- tables */

int ddebug_add_module(struct _ddebug *tab, unsigned int n, const char *name)
{
	struct ddebug_table *dt;

	dt = (struct ddebug_table *)kzalloc(sizeof(*dt), GFP_KERNEL);
	if (!dt)
		return -ENOMEM;
	dt->mod_name = kstrdup_const(name, GFP_KERNEL);
	if (!dt->mod_name) {
		kfree(dt);
		return -ENOMEM;
	}
	dt->num_ddebugs = n;
	dt->ddebugs = tab;

	mutex_lock(&ddebug_lock);
	list_add_tail(&dt->link, &ddebug_tables);
	mutex_unlock(&ddebug_lock);

	vpr_info("%u debug prints in module %s\n", n, dt->mod_name);
	return 0;
}
EXPORT_SYMBOL(ddebug_add_module);

static void ddebug_table_free(struct ddebug_table *dt)
{
	list_del_init(&dt->link);
	kfree_const(dt->mod_name);
	kfree(dt);
}

int ddebug_remove_module(const char *mod_name)
{
	struct ddebug_table *dt, *nextdt;
	int ret = -ENOENT;

	vpr_info("removing module \"%s\"\n", mod_name);

	mutex_lock(&ddebug_lock);
	list_for_each_entry_safe(dt, nextdt, &ddebug_tables, link) {
		if (!strcmp(dt->mod_name, mod_name)) {
			ddebug_table_free(dt);
			ret = 0;
		}
	}
	mutex_unlock(&ddebug_lock);
	return ret;
}
EXPORT_SYMBOL(ddebug_remove_module);

static void ddebug_remove_all_tables(void)
{
	mutex_lock(&ddebug_lock);
	while (!list_empty(&ddebug_tables)) {
		struct ddebug_table *dt = list_entry(ddebug_tables.next, struct ddebug_table, link);

		ddebug_table_free(dt);
	}
	mutex_unlock(&ddebug_lock);
}

/* ------------------------------------------------------------- parameters */

/* "dyndbg" and "<module>.dyndbg": the queries of the value (or "+p"),
 * restricted to the module.  A failing query does not fail the caller. */
static int ddebug_dyndbg_param_cb(char *param, char *val, const char *modname, int on_err)
{
	char all[] = "+p";
	char *sep = strchr(param, '.');

	if (sep) {
		*sep = '\0';
		modname = param;
		param = sep + 1;
	}
	if (strcmp(param, "dyndbg"))
		return on_err;

	ddebug_exec_queries(val ? val : all, modname);
	return 0;
}

int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *module)
{
	vpr_info("module: %s %s=\"%s\"\n", module, param, val ? val : "");
	return ddebug_dyndbg_param_cb(param, val, module, -ENOENT);
}

/* Every other parameter of the command line is someone else's. */
static int ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *unused, void *arg)
{
	vpr_info("%s=\"%s\"\n", param, val ? val : "");
	return ddebug_dyndbg_param_cb(param, val, nullptr, 0);
}

static int __init ddebug_setup_query(char *str)
{
	if (strlen(str) >= DDEBUG_STRING_SIZE) {
		pr_warn("ddebug boot param string too large\n");
		return 0;
	}
	strlcpy(ddebug_setup_string, str, DDEBUG_STRING_SIZE);
	return 1;
}
__setup("ddebug_query=", ddebug_setup_query);

/* ----------------------------------------------------------------- start */

/* Built-in code compiled without a module name: sites are named after
 * their file, as the build would name the file's module. */
static int __init ddebug_name_sites(struct _ddebug *start, struct _ddebug *end)
{
	const char *name = nullptr;
	const char *name_file = nullptr;

	for (struct _ddebug *dp = start; dp < end; dp++) {
		if (dp->modname)
			continue;
		if (!name_file || strcmp(name_file, dp->filename)) {
			const char *base = last_component(dp->filename);
			const char *dot = strchr(base, '.');

			name = kstrndup(base, dot ? (size_t)(dot - base) : strlen(base), GFP_KERNEL);
			if (!name)
				return -ENOMEM;
			name_file = dp->filename;
		}
		dp->modname = name;
	}
	return 0;
}

static int __init dynamic_debug_init(void)
{
	struct _ddebug *iter, *iter_start;
	const char *modname;
	char *cmdline;
	int ret = 0, n = 0, entries = 0, modct = 0;
	int verbose_bytes = 0;

	if (&__start___verbose[0] == &__stop___verbose[0]) {
		pr_warn("_ddebug table is empty in a CONFIG_DYNAMIC_DEBUG build\n");
		return 1;
	}

	ret = ddebug_name_sites(__start___verbose, __stop___verbose);
	if (ret)
		goto out_err;

	iter = iter_start = __start___verbose;
	modname = iter->modname;
	for (; iter < __stop___verbose; iter++) {
		entries++;
		verbose_bytes += strlen(iter->modname) + strlen(iter->function) +
				 strlen(iter->filename) + strlen(iter->format);

		if (strcmp(modname, iter->modname)) {
			modct++;
			ret = ddebug_add_module(iter_start, n, modname);
			if (ret)
				goto out_err;
			n = 0;
			modname = iter->modname;
			iter_start = iter;
		}
		n++;
	}
	ret = ddebug_add_module(iter_start, n, modname);
	if (ret)
		goto out_err;

	ddebug_init_success = true;
	vpr_info("%d modules, %d entries and %d bytes in ddebug tables, %d bytes in (readonly) verbose section\n",
		 modct, entries, (int)(modct * sizeof(struct ddebug_table)),
		 verbose_bytes + (int)((char *)__stop___verbose - (char *)__start___verbose));

	if (ddebug_setup_string[0] != '\0') {
		pr_warn("ddebug_query param name is deprecated, change it to dyndbg\n");
		ret = ddebug_exec_queries(ddebug_setup_string, nullptr);
		if (ret < 0)
			pr_warn("Invalid ddebug boot param %s\n", ddebug_setup_string);
		else
			pr_info("%d changes by ddebug_query\n", ret);
	}

	/* "dyndbg" and "<module>.dyndbg" on the command line; the copy is
	 * cut up by the parse. */
	cmdline = kstrdup(saved_command_line, GFP_KERNEL);
	if (!cmdline)
		return -ENOMEM;
	parse_args("dyndbg params", cmdline, nullptr, 0, 0, 0, nullptr, &ddebug_dyndbg_boot_param_cb);
	kfree(cmdline);
	return 0;

out_err:
	ddebug_remove_all_tables();
	return 0;
}
early_initcall(dynamic_debug_init);

/* The control file exists only when the tables were built. */
static int __init dynamic_debug_init_debugfs(void)
{
	struct dentry *dir, *file;

	if (!ddebug_init_success)
		return -ENODEV;
	dir = debugfs_create_dir("dynamic_debug", nullptr);
	if (!dir)
		return -ENOMEM;
	file = debugfs_create_file("control", 0644, dir, nullptr, &ddebug_proc_fops);
	if (!file) {
		debugfs_remove(dir);
		return -ENOMEM;
	}
	return 0;
}
fs_initcall(dynamic_debug_init_debugfs);

KOVRA_END_DECLS
