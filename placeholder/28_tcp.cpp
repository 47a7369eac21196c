/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no keepalive
 * timer to start or stop and no sequence number to report.
 *
 * Congestion control: not built yet.  No algorithm is registered, so no
 * key has a name and no name has a key, the default's name and both lists
 * are empty, and naming any algorithm fails with -ENOENT.
 *
 * Connection sockets: not built yet.  Without them no socket has timers
 * running, and the only socket that can be destroyed is one whose
 * insertion failed: it drops its orphan count and its last reference.
 *
 * TIME-WAIT sockets: not built yet.  None is ever created, so there is
 * none to free, stop or take off a bind bucket.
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
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/percpu_counter.h>

KOVRA_BEGIN_DECLS

void tcp_set_keepalive(struct sock *sk, int val) {}

u32 tcp_snd_una(const struct sock *sk)
{
	return 0;
}

char *tcp_ca_get_name_by_key(u32 key, char *buffer)
{
	return nullptr;
}

u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca)
{
	*ecn_ca = false;
	return TCP_CA_UNSPEC;
}

void tcp_get_default_congestion_control(char *name)
{
	name[0] = 0;
}

int tcp_set_default_congestion_control(const char *name)
{
	return -ENOENT;
}

void tcp_get_available_congestion_control(char *buf, size_t maxlen)
{
	if (maxlen)
		buf[0] = 0;
}

void tcp_get_allowed_congestion_control(char *buf, size_t maxlen)
{
	if (maxlen)
		buf[0] = 0;
}

int tcp_set_allowed_congestion_control(char *val)
{
	/* Only the empty list names no unknown algorithm. */
	for (const char *p = val; *p; p++)
		if (*p != ' ' && *p != '\t' && *p != '\n')
			return -ENOENT;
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

void inet_csk_clear_xmit_timers(struct sock *sk) {}

void inet_csk_destroy_sock(struct sock *sk)
{
	percpu_counter_dec(sk->sk_prot->orphan_count);
	sock_put(sk);
}

void inet_twsk_free(struct inet_timewait_sock *tw) {}

void inet_twsk_deschedule_put(struct inet_timewait_sock *tw) {}

void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo) {}

KOVRA_END_DECLS
