/* Request sockets: the records of connections whose handshake is under
 * way, allocated for a listener from its protocol's request cache. */
#include <kovra/request_sock.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/tcp_states.h>
#include <kovra/sock.h>
#include <kovra/slab.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

struct request_sock *inet_reqsk_alloc(const struct request_sock_ops *ops,
				      struct sock *sk_listener, bool attach_listener)
{
	struct request_sock *req =
		(struct request_sock *)kmem_cache_alloc(ops->slab, GFP_ATOMIC | __GFP_NOWARN);
	struct sock *rsk;

	if (!req)
		return nullptr;
	req->rsk_listener = nullptr;
	if (attach_listener) {
		/* A listener on its way out takes no new requests. */
		if (unlikely(!sk_listener->sk_refcnt.inc_not_zero())) {
			kmem_cache_free(ops->slab, req);
			return nullptr;
		}
		req->rsk_listener = sk_listener;
	}
	req->rsk_ops = ops;
	req->rsk_refcnt.set(0);
	req->saved_syn = nullptr;
	req->sk = nullptr;
	req->dl_next = nullptr;
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->cookie_ts = 0;

	rsk = req_to_sk(req);
	/* Unhashed, without touching the forward link that lockless walkers
	 * of a reused object may still follow. */
	rsk->sk_node.pprev = nullptr;
	rsk->sk_tx_queue_mapping = -1;
	rsk->sk_prot = sk_listener->sk_prot;

	struct inet_request_sock *ireq = inet_rsk(req);

	ireq->opt = nullptr;
	ireq->pktopts = nullptr;
	ireq->ir_cookie.set(0);
	ireq->ireq_state = TCP_NEW_SYN_RECV;
	ireq->ireq_net = sock_net(sk_listener);
	ireq->ireq_family = sk_listener->sk_family;
	return req;
}
EXPORT_SYMBOL(inet_reqsk_alloc);

KOVRA_END_DECLS
