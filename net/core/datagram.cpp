/* What datagram sockets share: taking the next buffer from the receive
 * queue (peeking at an offset too), waiting for one, copying buffers to and
 * from user iterators, freeing what was read, and the generic poll. */
#include <kovra/kernel.h>
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/skbuff.h>
#include <kovra/checksum.h>
#include <kovra/uio.h>
#include <kovra/wait.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <kovra/highmem.h>
#include <kovra/netdevice.h>
#include <kovra/trace_skb.h>
#include <kovra/errno.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

static inline bool connection_based(const struct sock *sk)
{
	return sk->sk_type == SOCK_SEQPACKET || sk->sk_type == SOCK_STREAM;
}

static int receiver_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	unsigned long bits = (unsigned long)key;

	/* Only readability and errors concern a waiting reader. */
	if (bits && !(bits & (POLLIN | POLLERR)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

int __skb_wait_for_more_packets(struct sock *sk, int *err, long *timeo_p,
				const struct sk_buff *skb)
{
	int error;

	DEFINE_WAIT_FUNC(wait, receiver_wake_function);

	prepare_to_wait_exclusive(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);

	/* Socket errors? */
	error = sock_error(sk);
	if (error)
		goto out_err;

	if (sk->sk_receive_queue.prev != skb)
		goto out;

	/* Socket shut down? */
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		goto out_noerr;

	/* Sequenced packets can come disconnected.  If so we report the
	 * problem. */
	error = -ENOTCONN;
	if (connection_based(sk) && !(sk->sk_state == TCP_ESTABLISHED || sk->sk_state == TCP_LISTEN))
		goto out_err;

	/* Handle signals. */
	if (signal_pending(current))
		goto interrupted;

	error = 0;
	*timeo_p = schedule_timeout(*timeo_p);
out:
	finish_wait(sk_sleep(sk), &wait);
	return error;
interrupted:
	error = *timeo_p == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
out_err:
	*err = error;
	goto out;
out_noerr:
	*err = 0;
	error = 1;
	goto out;
}

struct sk_buff *__skb_try_recv_datagram(struct sock *sk, unsigned int flags, int *peeked,
					int *off, int *err, struct sk_buff **last)
{
	struct sk_buff_head *queue = &sk->sk_receive_queue;
	struct sk_buff *skb;
	unsigned long cpu_flags;
	int error = sock_error(sk);

	if (error)
		goto no_packet;

	do {
		int _off = *off;

		*last = (struct sk_buff *)queue;
		spin_lock_irqsave(&queue->lock, cpu_flags);
		skb_queue_walk(queue, skb)
		{
			*last = skb;
			*peeked = skb->peeked;
			if (flags & MSG_PEEK) {
				/* A zero-length datagram is taken at offset 0
				 * unless it was peeked before. */
				if (_off >= (int)skb->len && (skb->len || _off || skb->peeked)) {
					_off -= (int)skb->len;
					continue;
				}

				if (!skb->peeked) {
					/* The caller may look at the head: it must
					 * be its own. */
					if (skb_shared(skb)) {
						struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);

						if (!nskb) {
							spin_unlock_irqrestore(&queue->lock, cpu_flags);
							error = -ENOMEM;
							goto no_packet;
						}
						nskb->prev = skb->prev;
						nskb->next = skb->next;
						skb->prev->next = nskb;
						skb->next->prev = nskb;
						skb->prev = skb->next = nullptr;
						consume_skb(skb);
						skb = nskb;
					}
					skb->peeked = 1;
				}
				skb->users.inc();
			} else {
				__skb_unlink(skb, queue);
			}
			spin_unlock_irqrestore(&queue->lock, cpu_flags);
			*off = _off;
			return skb;
		}

		spin_unlock_irqrestore(&queue->lock, cpu_flags);
		/* Busy polling belongs to the device layer's NAPI, which has
		 * nothing to poll yet: an empty queue is final here. */
	} while (false);

	error = -EAGAIN;

no_packet:
	*err = error;
	return nullptr;
}

struct sk_buff *__skb_recv_datagram(struct sock *sk, unsigned int flags, int *peeked, int *off,
				    int *err)
{
	struct sk_buff *skb, *last;
	long timeo;

	timeo = (flags & MSG_DONTWAIT) ? 0 : sk->sk_rcvtimeo;

	do {
		skb = __skb_try_recv_datagram(sk, flags, peeked, off, err, &last);
		if (skb)
			return skb;

		if (*err != -EAGAIN)
			break;
	} while (timeo && !__skb_wait_for_more_packets(sk, err, &timeo, last));

	return nullptr;
}

struct sk_buff *skb_recv_datagram(struct sock *sk, unsigned int flags, int noblock, int *err)
{
	int peeked, off = 0;

	return __skb_recv_datagram(sk, flags | (noblock ? MSG_DONTWAIT : 0), &peeked, &off, err);
}

/* Gives back forward-allocated memory beyond one byte. */
static void sk_mem_reclaim_partial(struct sock *sk)
{
	if (!sk_has_account(sk))
		return;
	if (sk->sk_forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc - 1);
}

void skb_free_datagram(struct sock *sk, struct sk_buff *skb)
{
	consume_skb(skb);
	sk_mem_reclaim_partial(sk);
}

void __skb_free_datagram_locked(struct sock *sk, struct sk_buff *skb, int len)
{
	bool slow;

	if (!skb->users.dec_and_test()) {
		sk_peek_offset_bwd(sk, len);
		return;
	}

	slow = lock_sock_fast(sk);
	sk_peek_offset_bwd(sk, len);
	skb_orphan(skb);
	sk_mem_reclaim_partial(sk);
	unlock_sock_fast(sk, slow);

	/* The last reference is ours: free outside the socket lock. */
	__kfree_skb(skb);
}

int skb_kill_datagram(struct sock *sk, struct sk_buff *skb, unsigned int flags)
{
	int err = 0;

	if (flags & MSG_PEEK) {
		err = -ENOENT;
		spin_lock_bh(&sk->sk_receive_queue.lock);
		if (skb == sk->sk_receive_queue.next) {
			__skb_unlink(skb, &sk->sk_receive_queue);
			skb->users.dec();
			err = 0;
		}
		spin_unlock_bh(&sk->sk_receive_queue.lock);
	}

	kfree_skb(skb);
	sk->sk_drops.inc();
	sk_mem_reclaim_partial(sk);

	return err;
}

/* The walk of a buffer's linear part, fragments and frag list shared by
 * the copies: chunk(ctx, data or page, ...) moves one piece and returns
 * the bytes it moved. */
struct datagram_walk {
	size_t (*linear)(void *ctx, void *data, size_t len, int pos);
	size_t (*page)(void *ctx, struct page *page, size_t offset, size_t len, int pos);
	void *ctx;
	/* A short move that filled the destination is no fault. */
	const struct iov_iter *full_ok;
};

static int datagram_walk(const struct sk_buff *skb, int offset, int len, int pos,
			 const struct datagram_walk *w)
{
	int start = (int)skb_headlen(skb);
	int i, copy = start - offset;
	struct sk_buff *frag_iter;

	/* Copy header. */
	if (copy > 0) {
		if (copy > len)
			copy = len;
		if (w->linear(w->ctx, skb->data + offset, (size_t)copy, pos) != (size_t)copy)
			goto short_copy;
		len -= copy;
		if (len == 0)
			return 0;
		offset += copy;
		pos += copy;
	}

	/* Copy paged appendix. */
	for (i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		int end;
		const skb_frag_t *frag = &skb_shinfo(skb)->frags[i];

		WARN_ON(start > offset + len);

		end = start + (int)skb_frag_size(frag);
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (w->page(w->ctx, skb_frag_page(frag),
				    frag->page_offset + (size_t)(offset - start), (size_t)copy,
				    pos) != (size_t)copy)
				goto short_copy;
			len -= copy;
			if (len == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}

	skb_walk_frags(skb, frag_iter)
	{
		int end;

		WARN_ON(start > offset + len);

		end = start + (int)frag_iter->len;
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (datagram_walk(frag_iter, offset - start, copy, pos, w))
				return -EFAULT;
			len -= copy;
			if (len == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	if (!len)
		return 0;

	/* This is not really a user copy fault, but rather someone gave us
	 * a bogus length on the skb.  We should probably print a warning
	 * here as it may indicate a kernel bug. */
	return -EFAULT;

short_copy:
	if (w->full_ok && iov_iter_count(w->full_ok) == 0)
		return 0;
	return -EFAULT;
}

static size_t to_iter_linear(void *ctx, void *data, size_t len, int pos)
{
	return copy_to_iter(data, len, (struct iov_iter *)ctx);
}

static size_t to_iter_page(void *ctx, struct page *page, size_t offset, size_t len, int pos)
{
	return copy_page_to_iter(page, offset, len, (struct iov_iter *)ctx);
}

int skb_copy_datagram_iter(const struct sk_buff *skb, int offset, struct iov_iter *to, int len)
{
	const struct datagram_walk w = { to_iter_linear, to_iter_page, to, to };

	trace_skb_copy_datagram_iovec(skb, len);
	return datagram_walk(skb, offset, len, 0, &w);
}

int skb_copy_datagram_msg(const struct sk_buff *skb, int offset, struct msghdr *msg, int len)
{
	return skb_copy_datagram_iter(skb, offset, &msg->msg_iter, len);
}

static size_t from_iter_linear(void *ctx, void *data, size_t len, int pos)
{
	return copy_from_iter(data, len, (struct iov_iter *)ctx);
}

static size_t from_iter_page(void *ctx, struct page *page, size_t offset, size_t len, int pos)
{
	return copy_page_from_iter(page, offset, len, (struct iov_iter *)ctx);
}

int skb_copy_datagram_from_iter(struct sk_buff *skb, int offset, struct iov_iter *from, int len)
{
	const struct datagram_walk w = { from_iter_linear, from_iter_page, from, nullptr };

	return datagram_walk(skb, offset, len, 0, &w);
}

int zerocopy_sg_from_iter(struct sk_buff *skb, struct iov_iter *from)
{
	int len = (int)iov_iter_count(from);
	int copy = min_t(int, (int)skb_headlen(skb), len);
	int frag = 0;

	/* Copy up to skb headlen. */
	if (skb_copy_datagram_from_iter(skb, 0, from, copy))
		return -EFAULT;

	while (iov_iter_count(from)) {
		struct page *pages[MAX_SKB_FRAGS];
		size_t start;
		ssize_t copied;
		unsigned long truesize;
		int n = 0;

		if (frag == MAX_SKB_FRAGS)
			return -EMSGSIZE;

		copied = iov_iter_get_pages(from, pages, ~0U, (unsigned int)(MAX_SKB_FRAGS - frag),
					    &start);
		if (copied < 0)
			return -EFAULT;

		iov_iter_advance(from, (size_t)copied);

		truesize = PAGE_ALIGN((size_t)copied + start);
		skb->data_len += (unsigned int)copied;
		skb->len += (unsigned int)copied;
		skb->truesize += (unsigned int)truesize;
		skb->sk->sk_wmem_alloc.add((int)truesize);
		while (copied) {
			int size = min_t(int, (int)copied, (int)(PAGE_SIZE - start));

			skb_fill_page_desc(skb, frag++, pages[n], (int)start, size);
			start = 0;
			copied -= size;
			n++;
		}
	}
	return 0;
}

struct csum_copy {
	struct iov_iter *to;
	__wsum *csump;
};

static size_t csum_linear(void *ctx, void *data, size_t len, int pos)
{
	struct csum_copy *c = (struct csum_copy *)ctx;
	__wsum csum = 0;
	size_t n = csum_and_copy_to_iter(data, len, &csum, c->to);

	*c->csump = csum_block_add(*c->csump, csum, pos);
	return n;
}

static size_t csum_page(void *ctx, struct page *page, size_t offset, size_t len, int pos)
{
	u8 *vaddr = (u8 *)kmap(page);
	size_t n = csum_linear(ctx, vaddr + offset, len, pos);

	kunmap(page);
	return n;
}

static int skb_copy_and_csum_datagram(const struct sk_buff *skb, int offset,
				      struct iov_iter *to, int len, __wsum *csump)
{
	struct csum_copy c = { to, csump };
	const struct datagram_walk w = { csum_linear, csum_page, &c, nullptr };

	return datagram_walk(skb, offset, len, 0, &w);
}

int skb_copy_and_csum_datagram_msg(struct sk_buff *skb, int hlen, struct msghdr *msg)
{
	__wsum csum;
	int chunk = (int)skb->len - hlen;

	if (!chunk)
		return 0;

	if ((int)msg_data_left(msg) < chunk) {
		if (__skb_checksum_complete(skb))
			return -EINVAL;
		if (skb_copy_datagram_msg(skb, hlen, msg, chunk))
			return -EFAULT;
	} else {
		csum = csum_partial(skb->data, hlen, skb->csum);
		if (skb_copy_and_csum_datagram(skb, hlen, &msg->msg_iter, chunk, &csum))
			return -EFAULT;

		if (csum_fold(csum))
			return -EINVAL;
		if (unlikely(skb->ip_summed == CHECKSUM_COMPLETE))
			netdev_rx_csum_fault(skb->dev);
	}
	return 0;
}

unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	struct sock *sk = sock->sk;
	unsigned int mask;

	poll_wait(file, sk_sleep(sk), wait);
	mask = 0;

	/* exceptional events? */
	if (sk->sk_err || !skb_queue_empty(&sk->sk_error_queue))
		mask |= POLLERR | (sock_flag(sk, SOCK_SELECT_ERR_QUEUE) ? POLLPRI : 0);

	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP | POLLIN | POLLRDNORM;
	if (sk->sk_shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;

	/* readable? */
	if (!skb_queue_empty(&sk->sk_receive_queue))
		mask |= POLLIN | POLLRDNORM;

	/* Connection-based need to check for termination and startup */
	if (connection_based(sk)) {
		if (sk->sk_state == TCP_CLOSE)
			mask |= POLLHUP;
		/* connection hasn't started yet? */
		if (sk->sk_state == TCP_SYN_SENT)
			return mask;
	}

	/* writable? */
	if (sock_writeable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);

	return mask;
}

KOVRA_END_DECLS
