/* Packet-filter logging: the registry of loggers per family and type, the
 * default logger of each family per namespace (chosen through
 * net.netfilter.nf_log.N and listed in /proc/net/netfilter/nf_log), and
 * the line buffers text loggers assemble a record in. */
#include <kovra/netfilter_log.h>
#include <kovra/net_namespace.h>
#include <kovra/bottom_half.h>
#include <kovra/fs.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <stdarg.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

#define NFLOGGER_NAME_LEN	64
#define NF_LOG_PREFIXLEN	128

static const struct nf_logger __rcu *loggers[NFPROTO_NUMPROTO][NF_LOG_TYPE_MAX];
static DEFINE_MUTEX(nf_log_mutex);

#define nft_log_dereference(logger) rcu_dereference_protected(logger, 1)

/* The first of the family's loggers whose name begins str_logger, in
 * any case.  Under nf_log_mutex. */
static const struct nf_logger *__find_logger(int pf, const char *str_logger)
{
	const struct nf_logger *log;
	int i;

	for (i = 0; i < NF_LOG_TYPE_MAX; i++) {
		log = nft_log_dereference(loggers[pf][i]);
		if (!log)
			continue;
		if (!strncasecmp(str_logger, log->name, strlen(log->name)))
			return log;
	}
	return nullptr;
}

int nf_log_set(struct net *net, u8 pf, const struct nf_logger *logger)
{
	if (pf == NFPROTO_UNSPEC || pf >= NFPROTO_NUMPROTO)
		return -EOPNOTSUPP;

	mutex_lock(&nf_log_mutex);
	if (!nft_log_dereference(net->nf.nf_loggers[pf]))
		rcu_assign_pointer(net->nf.nf_loggers[pf], logger);
	mutex_unlock(&nf_log_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_log_set);

void nf_log_unset(struct net *net, const struct nf_logger *logger)
{
	int i;

	mutex_lock(&nf_log_mutex);
	for (i = 0; i < NFPROTO_NUMPROTO; i++) {
		if (nft_log_dereference(net->nf.nf_loggers[i]) == logger)
			RCU_INIT_POINTER(net->nf.nf_loggers[i], nullptr);
	}
	mutex_unlock(&nf_log_mutex);
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_log_unset);

int nf_log_register(u8 pf, struct nf_logger *logger)
{
	int i, ret = 0;

	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;

	mutex_lock(&nf_log_mutex);
	if (pf == NFPROTO_UNSPEC) {
		/* All families or none. */
		for (i = NFPROTO_UNSPEC; i < NFPROTO_NUMPROTO; i++) {
			if (rcu_access_pointer(loggers[i][logger->type])) {
				ret = -EEXIST;
				goto unlock;
			}
		}
		for (i = NFPROTO_UNSPEC; i < NFPROTO_NUMPROTO; i++)
			rcu_assign_pointer(loggers[i][logger->type], logger);
	} else {
		if (rcu_access_pointer(loggers[pf][logger->type])) {
			ret = -EEXIST;
			goto unlock;
		}
		rcu_assign_pointer(loggers[pf][logger->type], logger);
	}
unlock:
	mutex_unlock(&nf_log_mutex);
	return ret;
}
EXPORT_SYMBOL(nf_log_register);

void nf_log_unregister(struct nf_logger *logger)
{
	int i;

	mutex_lock(&nf_log_mutex);
	for (i = 0; i < NFPROTO_NUMPROTO; i++) {
		if (nft_log_dereference(loggers[i][logger->type]) == logger)
			RCU_INIT_POINTER(loggers[i][logger->type], nullptr);
	}
	mutex_unlock(&nf_log_mutex);
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_log_unregister);

int nf_log_bind_pf(struct net *net, u8 pf, const struct nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	mutex_lock(&nf_log_mutex);
	if (!__find_logger(pf, logger->name)) {
		mutex_unlock(&nf_log_mutex);
		return -ENOENT;
	}
	rcu_assign_pointer(net->nf.nf_loggers[pf], logger);
	mutex_unlock(&nf_log_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_log_bind_pf);

void nf_log_unbind_pf(struct net *net, u8 pf)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	mutex_lock(&nf_log_mutex);
	RCU_INIT_POINTER(net->nf.nf_loggers[pf], nullptr);
	mutex_unlock(&nf_log_mutex);
}
EXPORT_SYMBOL(nf_log_unbind_pf);

void nf_logger_request_module(int pf, enum nf_log_type type)
{
	if (!rcu_access_pointer(loggers[pf][type]))
		request_module("nf-logger-%u-%u", pf, type);
}
EXPORT_SYMBOL_GPL(nf_logger_request_module);

int nf_logger_find_get(int pf, enum nf_log_type type)
{
	const struct nf_logger *logger;
	int ret = -ENOENT;

	if (pf == NFPROTO_INET) {
		ret = nf_logger_find_get(NFPROTO_IPV4, type);
		if (ret < 0)
			return ret;
		ret = nf_logger_find_get(NFPROTO_IPV6, type);
		if (ret < 0) {
			nf_logger_put(NFPROTO_IPV4, type);
			return ret;
		}
		return 0;
	}

	if (!rcu_access_pointer(loggers[pf][type]))
		request_module("nf-logger-%u-%u", pf, type);

	rcu_read_lock();
	logger = rcu_dereference(loggers[pf][type]);
	if (logger && try_module_get(logger->me))
		ret = 0;
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(nf_logger_find_get);

void nf_logger_put(int pf, enum nf_log_type type)
{
	const struct nf_logger *logger;

	if (pf == NFPROTO_INET) {
		nf_logger_put(NFPROTO_IPV4, type);
		nf_logger_put(NFPROTO_IPV6, type);
		return;
	}

	rcu_read_lock();
	logger = rcu_dereference(loggers[pf][type]);
	/* Only after a successful get, which pinned this logger. */
	if (!WARN_ON(!logger))
		module_put(logger->me);
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(nf_logger_put);

void nf_log_packet(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
		   const struct net_device *in, const struct net_device *out,
		   const struct nf_loginfo *loginfo, const char *fmt, ...)
{
	const struct nf_logger *logger;
	char prefix[NF_LOG_PREFIXLEN];
	va_list args;

	rcu_read_lock();
	if (loginfo)
		logger = rcu_dereference(loggers[pf][loginfo->type]);
	else
		logger = rcu_dereference(net->nf.nf_loggers[pf]);
	if (logger) {
		va_start(args, fmt);
		vsnprintf(prefix, sizeof(prefix), fmt, args);
		va_end(args);
		logger->logfn(net, pf, hooknum, skb, in, out, loginfo, prefix);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_log_packet);

void nf_log_trace(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
		  const struct net_device *in, const struct net_device *out,
		  const struct nf_loginfo *loginfo, const char *fmt, ...)
{
	const struct nf_logger *logger;
	char prefix[NF_LOG_PREFIXLEN];
	va_list args;

	rcu_read_lock();
	logger = rcu_dereference(net->nf.nf_loggers[pf]);
	if (logger) {
		va_start(args, fmt);
		vsnprintf(prefix, sizeof(prefix), fmt, args);
		va_end(args);
		logger->logfn(net, pf, hooknum, skb, in, out, loginfo, prefix);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_log_trace);

/* For when no buffer can be allocated: one user at a time, with softirqs
 * off so that a CPU never waits for itself. */
static struct nf_log_buf emergency;
static struct nf_log_buf *emergency_ptr = &emergency;

struct nf_log_buf *nf_log_buf_open(void)
{
	struct nf_log_buf *m = (struct nf_log_buf *)kmalloc(sizeof(*m), GFP_ATOMIC);

	if (unlikely(!m)) {
		local_bh_disable();
		do {
			m = __atomic_exchange_n(&emergency_ptr, (struct nf_log_buf *)nullptr,
						__ATOMIC_ACQUIRE);
			if (!m)
				cpu_relax();
		} while (!m);
	}
	m->count = 0;
	return m;
}
EXPORT_SYMBOL_GPL(nf_log_buf_open);

int nf_log_buf_add(struct nf_log_buf *m, const char *f, ...)
{
	va_list args;
	int len;

	if (likely(m->count < S_SIZE)) {
		va_start(args, f);
		len = vsnprintf(m->buf + m->count, S_SIZE - m->count, f, args);
		va_end(args);
		if (likely(m->count + (unsigned int)len < S_SIZE)) {
			m->count += (unsigned int)len;
			return 0;
		}
	}
	m->count = S_SIZE;
	printk_once(KERN_ERR "netfilter please increase S_SIZE\n");
	return -1;
}
EXPORT_SYMBOL_GPL(nf_log_buf_add);

void nf_log_buf_close(struct nf_log_buf *m)
{
	m->buf[m->count] = 0;
	printk("%s\n", m->buf);

	if (likely(m != &emergency)) {
		kfree(m);
	} else {
		__atomic_store_n(&emergency_ptr, m, __ATOMIC_RELEASE);
		local_bh_enable();
	}
}
EXPORT_SYMBOL_GPL(nf_log_buf_close);

/* The registry is held from start to stop. */
static void *seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	mutex_lock(&nf_log_mutex);
	if (*pos >= NFPROTO_NUMPROTO)
		return nullptr;
	return pos;
}

static void *seq_next(struct seq_file *s, void *v, loff_t *pos)
{
	(*pos)++;
	if (*pos >= NFPROTO_NUMPROTO)
		return nullptr;
	return pos;
}

static void seq_stop(struct seq_file *s, void *v) __no_thread_safety_analysis
{
	mutex_unlock(&nf_log_mutex);
}

static int seq_show(struct seq_file *s, void *v)
{
	loff_t *pos = (loff_t *)v;
	const struct nf_logger *logger;
	struct net *net = seq_file_net(s);
	int i;

	logger = nft_log_dereference(net->nf.nf_loggers[*pos]);
	if (!logger)
		seq_printf(s, "%2lld NONE (", *pos);
	else
		seq_printf(s, "%2lld %s (", *pos, logger->name);
	if (seq_has_overflowed(s))
		return -ENOSPC;

	for (i = 0; i < NF_LOG_TYPE_MAX; i++) {
		logger = nft_log_dereference(loggers[*pos][i]);
		if (!logger)
			continue;
		seq_printf(s, "%s", logger->name);
		if (i == 0 && nft_log_dereference(loggers[*pos][i + 1]))
			seq_printf(s, ",");
		if (seq_has_overflowed(s))
			return -ENOSPC;
	}
	seq_printf(s, ")\n");
	if (seq_has_overflowed(s))
		return -ENOSPC;
	return 0;
}

static const struct seq_operations nflog_seq_ops = {
	.start = seq_start,
	.stop = seq_stop,
	.next = seq_next,
	.show = seq_show,
};

static int nflog_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &nflog_seq_ops, sizeof(struct seq_net_private));
}

static const struct file_operations nflog_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = nflog_open,
	.release = seq_release_net,
};

static char nf_log_sysctl_fnames[NFPROTO_NUMPROTO][3];
static struct ctl_table nf_log_sysctl_table[NFPROTO_NUMPROTO + 1];

static int nf_log_proc_dostring(struct ctl_table *table, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos)
{
	const struct nf_logger *logger;
	char buf[NFLOGGER_NAME_LEN] = {};
	int tindex = (int)(unsigned long)table->extra1;
	struct net *net = (struct net *)table->extra2;
	struct ctl_table tmp = *table;
	int r;

	tmp.data = buf;
	tmp.maxlen = sizeof(buf);
	if (write) {
		r = proc_dostring(&tmp, write, buffer, lenp, ppos);
		if (r)
			return r;
		if (!strcmp(buf, "NONE")) {
			nf_log_unbind_pf(net, (u8)tindex);
			return 0;
		}
		mutex_lock(&nf_log_mutex);
		logger = __find_logger(tindex, buf);
		if (!logger) {
			mutex_unlock(&nf_log_mutex);
			return -ENOENT;
		}
		rcu_assign_pointer(net->nf.nf_loggers[tindex], logger);
		mutex_unlock(&nf_log_mutex);
		return 0;
	}

	mutex_lock(&nf_log_mutex);
	logger = nft_log_dereference(net->nf.nf_loggers[tindex]);
	strlcpy(buf, logger ? logger->name : "NONE", sizeof(buf));
	mutex_unlock(&nf_log_mutex);
	return proc_dostring(&tmp, write, buffer, lenp, ppos);
}

static int netfilter_log_sysctl_init(struct net *net)
{
	struct ctl_table *table = nf_log_sysctl_table;
	int i;

	if (!net_eq(net, &init_net)) {
		table = (struct ctl_table *)kmemdup(nf_log_sysctl_table,
						    sizeof(nf_log_sysctl_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
	} else {
		for (i = NFPROTO_UNSPEC; i < NFPROTO_NUMPROTO; i++) {
			snprintf(nf_log_sysctl_fnames[i], 3, "%d", i);
			nf_log_sysctl_table[i].procname = nf_log_sysctl_fnames[i];
			nf_log_sysctl_table[i].maxlen = NFLOGGER_NAME_LEN;
			nf_log_sysctl_table[i].mode = 0644;
			nf_log_sysctl_table[i].proc_handler = nf_log_proc_dostring;
			nf_log_sysctl_table[i].extra1 = (void *)(unsigned long)i;
		}
	}

	for (i = NFPROTO_UNSPEC; i < NFPROTO_NUMPROTO; i++)
		table[i].extra2 = net;

	net->nf.nf_log_dir_header = register_net_sysctl(net, "net/netfilter/nf_log", table);
	if (!net->nf.nf_log_dir_header) {
		if (!net_eq(net, &init_net))
			kfree(table);
		return -ENOMEM;
	}
	return 0;
}

static void netfilter_log_sysctl_exit(struct net *net)
{
	struct ctl_table *table = net->nf.nf_log_dir_header->ctl_table_arg;

	unregister_net_sysctl_table(net->nf.nf_log_dir_header);
	if (!net_eq(net, &init_net))
		kfree(table);
}

static int nf_log_net_init(struct net *net)
{
	int ret;

	if (!proc_create("nf_log", 0444, net->nf.proc_netfilter, &nflog_file_ops))
		return -ENOMEM;
	ret = netfilter_log_sysctl_init(net);
	if (ret < 0) {
		remove_proc_entry("nf_log", net->nf.proc_netfilter);
		return ret;
	}
	return 0;
}

static void nf_log_net_exit(struct net *net)
{
	netfilter_log_sysctl_exit(net);
	remove_proc_entry("nf_log", net->nf.proc_netfilter);
}

static struct pernet_operations nf_log_net_ops = {
	.init = nf_log_net_init,
	.exit = nf_log_net_exit,
};

int __init netfilter_log_init(void)
{
	return register_pernet_subsys(&nf_log_net_ops);
}

KOVRA_END_DECLS
