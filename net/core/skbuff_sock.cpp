/* Packet buffers that belong to a socket: clones that hold the socket,
 * and fragments filled from the task's page fragment and charged to the
 * socket's write memory. */
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

struct sk_buff *skb_clone_sk(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	struct sk_buff *clone;

	/* A socket already on its way out is not revived. */
	if (!sk || !sk->sk_refcnt.inc_not_zero())
		return nullptr;
	clone = skb_clone(skb, GFP_ATOMIC);
	if (!clone) {
		sock_put(sk);
		return nullptr;
	}
	clone->sk = sk;
	clone->destructor = sock_efree;
	return clone;
}

int skb_append_datato_frags(struct sock *sk, struct sk_buff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd,
					   struct sk_buff *skb),
			    void *from, int length)
{
	int frg_cnt = skb_shinfo(skb)->nr_frags;
	struct page_frag *pfrag = &current->task_frag;
	int offset = 0;
	int copy, ret;

	do {
		if (frg_cnt >= MAX_SKB_FRAGS)
			return -EMSGSIZE;
		if (!sk_page_frag_refill(sk, pfrag))
			return -ENOMEM;
		copy = min_t(int, length, pfrag->size - pfrag->offset);
		ret = getfrag(from, (char *)page_address(pfrag->page) + pfrag->offset, offset, copy, 0,
			      skb);
		if (ret < 0)
			return -EFAULT;

		skb_fill_page_desc(skb, frg_cnt, pfrag->page, pfrag->offset, copy);
		frg_cnt++;
		pfrag->offset += copy;
		get_page(pfrag->page);

		skb->truesize += copy;
		sk->sk_wmem_alloc.add(copy);
		skb->len += copy;
		skb->data_len += copy;
		offset += copy;
		length -= copy;
	} while (length > 0);
	return 0;
}

KOVRA_END_DECLS
