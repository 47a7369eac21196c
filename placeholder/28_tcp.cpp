/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no sequence
 * number to report.
 *
 * Fast Open: no listener takes cookies yet.  The key state needs no random
 * key until one does; a key that is set is kept (without a cipher, which
 * nothing would use) so that it reads back as written. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/tcp.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/percpu_counter.h>
#include <kovra/inet_hashtables.h>
#include <kovra/request_sock.h>

KOVRA_BEGIN_DECLS

u32 tcp_snd_una(const struct sock *sk)
{
	return 0;
}

struct tcp_fastopen_context __rcu *tcp_fastopen_ctx;
static DEFINE_SPINLOCK(tcp_fastopen_ctx_lock);

void tcp_fastopen_init_key_once(bool publish) {}

int tcp_fastopen_reset_cipher(void *key, unsigned int len)
{
	struct tcp_fastopen_context *ctx, *old;

	if (len != TCP_FASTOPEN_KEY_LENGTH)
		return -EINVAL;
	ctx = (struct tcp_fastopen_context *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	ctx->tfm = nullptr;
	memcpy(ctx->key, key, len);

	spin_lock(&tcp_fastopen_ctx_lock);
	old = rcu_dereference_protected(tcp_fastopen_ctx, true);
	rcu_assign_pointer(tcp_fastopen_ctx, ctx);
	spin_unlock(&tcp_fastopen_ctx_lock);

	if (old)
		kfree_call_rcu(&old->rcu, offsetof(struct tcp_fastopen_context, rcu));
	return 0;
}

/* ---- Reception's neighbours not built yet.
 *
 * Metrics, Fast Open and MTU state: nothing to do.  TIME-WAIT: a closing
 * connection simply ends.  Request sockets, SYN cookies and MD5 keys do
 * not exist yet, and no reset or TIME-WAIT ACK is built for IPv4. */

void tcp_init_metrics(struct sock *sk) {}
void tcp_update_metrics(struct sock *sk) {}
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie,
			    bool syn_lost, u8 try_exp)
{
}
void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb) {}

bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb)
{
	return false;
}

struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	return sk;
}

KOVRA_END_DECLS

/* The metrics cache and SYN cookies: not built yet. */
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_connection_sock.h>

KOVRA_BEGIN_DECLS

void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie,
			    int *syn_loss, unsigned long *last_syn_loss)
{
	cookie->len = 0;
	*syn_loss = 0;
	*last_syn_loss = 0;
}

u32 cookie_init_timestamp(struct request_sock *req)
{
	return tcp_time_stamp;
}

void tcp_metrics_init(void) {}

KOVRA_END_DECLS

/* ---- Later work: no peer timestamps are remembered, so none is fetched
 * and no peer is proven; SYN cookies and Fast Open are not offered (the
 * flood path never asks for a cookie sequence that it would use: it
 * answers 0 and the request is freed). */
#include <kovra/ip.h>

KOVRA_BEGIN_DECLS

void tcp_fetch_timewait_stamp(struct sock *sk, struct dst_entry *dst) {}

bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst, bool paws_check,
			bool timestamps)
{
	return false;
}

u32 cookie_v4_init_sequence(const struct sk_buff *skb, u16 *mss)
{
	return 0;
}

struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			      struct tcp_fastopen_cookie *foc, struct dst_entry *dst)
{
	foc->len = -1;
	return nullptr;
}


KOVRA_END_DECLS
