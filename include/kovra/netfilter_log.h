/* Packet-filter logging: loggers registered per family and type, the
 * default logger of each family per namespace, and the line buffers text
 * loggers build a record in. */
#ifndef KOVRA_NETFILTER_LOG_H
#define KOVRA_NETFILTER_LOG_H

#include <kovra/netfilter.h>

struct net_device;

enum nf_log_type {
	NF_LOG_TYPE_LOG = 0,	/* text */
	NF_LOG_TYPE_ULOG,	/* user space */
	NF_LOG_TYPE_MAX
};

struct nf_loginfo {
	u8 type;
	union {
		struct {
			u32 copy_len;
			u16 group;
			u16 qthreshold;
			u16 flags;
		} ulog;
		struct {
			u8 level;
			u8 logflags;
		} log;
	} u;
};

typedef void nf_logfn(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
		      const struct net_device *in, const struct net_device *out,
		      const struct nf_loginfo *li, const char *prefix);

struct nf_logger {
	const char *name;
	enum nf_log_type type;
	nf_logfn *logfn;
	struct module *me;
};

/* Characters a text line may hold; the buffer adds the terminator. */
#define S_SIZE (1024 - (sizeof(unsigned int) + 1))

struct nf_log_buf {
	unsigned int count;
	char buf[S_SIZE + 1];
};
static_assert(sizeof(((struct nf_log_buf *)nullptr)->buf) == 1020);

KOVRA_BEGIN_DECLS
int netfilter_log_init(void);

int nf_log_register(u8 pf, struct nf_logger *logger);
void nf_log_unregister(struct nf_logger *logger);
int nf_log_set(struct net *net, u8 pf, const struct nf_logger *logger);
void nf_log_unset(struct net *net, const struct nf_logger *logger);
int nf_log_bind_pf(struct net *net, u8 pf, const struct nf_logger *logger);
void nf_log_unbind_pf(struct net *net, u8 pf);

int nf_logger_find_get(int pf, enum nf_log_type type);
void nf_logger_put(int pf, enum nf_log_type type);
void nf_logger_request_module(int pf, enum nf_log_type type);

__printf(8, 9) void nf_log_packet(struct net *net, u8 pf, unsigned int hooknum,
				  const struct sk_buff *skb, const struct net_device *in,
				  const struct net_device *out, const struct nf_loginfo *li,
				  const char *fmt, ...);
__printf(8, 9) void nf_log_trace(struct net *net, u8 pf, unsigned int hooknum,
				 const struct sk_buff *skb, const struct net_device *in,
				 const struct net_device *out, const struct nf_loginfo *li,
				 const char *fmt, ...);

struct nf_log_buf *nf_log_buf_open(void);
/* 0, or -1 when the line is full (what did not fit is cut). */
__printf(2, 3) int nf_log_buf_add(struct nf_log_buf *m, const char *f, ...);
void nf_log_buf_close(struct nf_log_buf *m);
KOVRA_END_DECLS

#endif
