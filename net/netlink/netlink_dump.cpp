/* The request loop every netlink protocol shares: dispatch of requests,
 * acknowledgements and error replies, dumps produced as the requester
 * reads, and notifications. */
#include "af_netlink.h"

#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/module.h>
#include <kovra/slab.h>
#include <kovra/socket.h>
#include <kovra/filter.h>

KOVRA_BEGIN_DECLS

struct nlmsghdr *__nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int len,
			     int flags)
{
	struct nlmsghdr *nlh;
	int size = nlmsg_msg_size(len);

	nlh = (struct nlmsghdr *)skb_put(skb, (unsigned int)NLMSG_ALIGN(size));
	nlh->nlmsg_type = (u16)type;
	nlh->nlmsg_len = (u32)size;
	nlh->nlmsg_flags = (u16)flags;
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	if (!__builtin_constant_p(size) || NLMSG_ALIGN(size) - size != 0)
		memset((char *)nlmsg_data(nlh) + len, 0, NLMSG_ALIGN(size) - (unsigned int)size);
	return nlh;
}
EXPORT_SYMBOL(__nlmsg_put);

void nlmsg_trim(struct sk_buff *skb, const void *mark)
{
	if (mark) {
		WARN_ON((const unsigned char *)mark < skb->data);
		skb_trim(skb, (unsigned int)((const unsigned char *)mark - skb->data));
	}
}
EXPORT_SYMBOL(nlmsg_trim);

int netlink_dump(struct sock *sk) __no_thread_safety_analysis
{
	struct netlink_sock *nlk = nlk_sk(sk);
	struct netlink_callback *cb;
	struct sk_buff *skb = nullptr;
	struct nlmsghdr *nlh;
	struct module *module;
	int len, err = -ENOBUFS;
	int alloc_min_size;
	int alloc_size;

	mutex_lock(nlk->cb_mutex);
	if (!nlk->cb_running) {
		err = -EINVAL;
		goto errout_skb;
	}
	if (sk->sk_rmem_alloc.read() >= sk->sk_rcvbuf)
		goto errout_skb;

	cb = &nlk->cb;
	alloc_min_size = max_t(int, cb->min_dump_alloc, NLMSG_GOODSIZE);
	/* A reader that offered more room gets fuller buffers; the larger
	 * try gives up quietly under memory pressure. */
	if (alloc_min_size < (int)nlk->max_recvmsg_len) {
		alloc_size = (int)nlk->max_recvmsg_len;
		skb = alloc_skb((unsigned int)alloc_size,
				GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY);
	}
	if (!skb) {
		alloc_size = alloc_min_size;
		skb = alloc_skb((unsigned int)alloc_size, GFP_KERNEL);
	}
	if (!skb)
		goto errout_skb;

	/* Exactly alloc_size bytes usable, however much the allocator gave. */
	skb_reserve(skb, skb_tailroom(skb) - alloc_size);
	netlink_skb_set_owner_r(skb, sk);

	len = cb->dump(skb, cb);
	if (len > 0) {
		mutex_unlock(nlk->cb_mutex);
		if (sk_filter(sk, skb))
			kfree_skb(skb);
		else
			netlink_queue_skb(sk, skb);
		return 0;
	}

	nlh = nlmsg_put_answer(skb, cb, NLMSG_DONE, sizeof(len), NLM_F_MULTI);
	if (!nlh)
		goto errout_skb;
	nl_dump_check_consistent(cb, nlh);
	memcpy(nlmsg_data(nlh), &len, sizeof(len));

	if (sk_filter(sk, skb))
		kfree_skb(skb);
	else
		netlink_queue_skb(sk, skb);

	if (cb->done)
		cb->done(cb);

	nlk->cb_running = false;
	module = cb->module;
	skb = cb->skb;
	mutex_unlock(nlk->cb_mutex);
	module_put(module);
	consume_skb(skb);
	return 0;

errout_skb:
	mutex_unlock(nlk->cb_mutex);
	kfree_skb(skb);
	return err;
}

int __netlink_dump_start(struct sock *ssk, struct sk_buff *skb, const struct nlmsghdr *nlh,
			 struct netlink_dump_control *control) __no_thread_safety_analysis
{
	struct netlink_callback *cb;
	struct sock *sk;
	struct netlink_sock *nlk;
	int ret;

	skb->users.inc();

	sk = netlink_lookup(sock_net(ssk), (int)ssk->sk_protocol, NETLINK_CB(skb).portid);
	if (sk == nullptr) {
		ret = -ECONNREFUSED;
		goto error_free;
	}

	nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	if (nlk->cb_running) {
		ret = -EBUSY;
		goto error_unlock;
	}
	if (!try_module_get(control->module)) {
		ret = -EPROTONOSUPPORT;
		goto error_unlock;
	}

	cb = &nlk->cb;
	memset(cb, 0, sizeof(*cb));
	cb->start = control->start;
	cb->dump = control->dump;
	cb->done = control->done;
	cb->nlh = nlh;
	cb->data = control->data;
	cb->module = control->module;
	cb->min_dump_alloc = control->min_dump_alloc;
	cb->skb = skb;
	nlk->cb_running = true;
	mutex_unlock(nlk->cb_mutex);

	if (cb->start)
		cb->start(cb);
	ret = netlink_dump(sk);
	sock_put(sk);
	if (ret)
		return ret;
	/* The request loop must not acknowledge a started dump. */
	return -EINTR;

error_unlock:
	mutex_unlock(nlk->cb_mutex);
	sock_put(sk);
error_free:
	kfree_skb(skb);
	return ret;
}
EXPORT_SYMBOL(__netlink_dump_start);

void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err)
{
	struct sk_buff *skb;
	struct nlmsghdr *rep;
	struct nlmsgerr *errmsg;
	size_t payload = sizeof(*errmsg);
	struct netlink_sock *nlk = nlk_sk(NETLINK_CB(in_skb).sk);

	/* Errors carry the whole request unless its sender capped them. */
	if (err && !(nlk->flags & NETLINK_F_CAP_ACK))
		payload += nlmsg_len(nlh);

	skb = nlmsg_new(payload, GFP_KERNEL);
	if (!skb) {
		struct sock *sk;

		sk = netlink_lookup(sock_net(in_skb->sk), (int)in_skb->sk->sk_protocol,
				    NETLINK_CB(in_skb).portid);
		if (sk) {
			sk->sk_err = ENOBUFS;
			sk->sk_error_report(sk);
			sock_put(sk);
		}
		return;
	}

	rep = __nlmsg_put(skb, NETLINK_CB(in_skb).portid, nlh->nlmsg_seq, NLMSG_ERROR,
			  (int)payload, 0);
	errmsg = (struct nlmsgerr *)nlmsg_data(rep);
	errmsg->error = err;
	memcpy(&errmsg->msg, nlh, payload > sizeof(*errmsg) ? nlh->nlmsg_len : sizeof(*nlh));
	netlink_unicast(in_skb->sk, skb, NETLINK_CB(in_skb).portid, MSG_DONTWAIT);
}
EXPORT_SYMBOL(netlink_ack);

int netlink_rcv_skb(struct sk_buff *skb, int (*cb)(struct sk_buff *, struct nlmsghdr *))
{
	struct nlmsghdr *nlh;
	int err;

	while (skb->len >= (unsigned int)nlmsg_total_size(0)) {
		int msglen;

		nlh = (struct nlmsghdr *)skb->data;
		err = 0;

		if (nlh->nlmsg_len < NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;

		/* Only requests are dispatched; control messages never. */
		if (!(nlh->nlmsg_flags & NLM_F_REQUEST))
			goto ack;
		if (nlh->nlmsg_type < NLMSG_MIN_TYPE)
			goto ack;

		err = cb(skb, nlh);
		if (err == -EINTR)
			goto skip;
ack:
		if (nlh->nlmsg_flags & NLM_F_ACK || err)
			netlink_ack(skb, nlh, err);
skip:
		msglen = (int)NLMSG_ALIGN(nlh->nlmsg_len);
		if (msglen > (int)skb->len)
			msglen = (int)skb->len;
		skb_pull(skb, (unsigned int)msglen);
	}
	return 0;
}
EXPORT_SYMBOL(netlink_rcv_skb);

int nlmsg_notify(struct sock *sk, struct sk_buff *skb, u32 portid, unsigned int group,
		 int report, gfp_t flags)
{
	int err = 0;

	if (group) {
		int exclude_portid = 0;

		if (report) {
			skb->users.inc();
			exclude_portid = (int)portid;
		}
		/* Errors of the broadcast are left to the echo below. */
		err = nlmsg_multicast(sk, skb, (u32)exclude_portid, group, flags);
	}

	if (report) {
		int err2;

		err2 = nlmsg_unicast(sk, skb, portid);
		if (!err || err == -ESRCH)
			err = err2;
	}
	return err;
}
EXPORT_SYMBOL(nlmsg_notify);

KOVRA_END_DECLS
