/* The generic socket with a test protocol: lifetimes of sockets and their
 * buffers, protocol registration and /proc/net/protocols, page-quantum
 * accounting, receive queueing, the socket lock's backlog, option memory
 * and send-buffer allocation. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "log_capture.h"
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/net_namespace.h>
#include <kovra/skbuff.h>
#include <kovra/percpu_counter.h>
#include <kovra/bottom_half.h>
#include <kovra/pid_namespace.h>
#include <kovra/mount.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/binfmts.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/mm.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/sched.h>
#include <kovra/user_namespace.h>
#include <kovra/rcupdate.h>
#include <kovra/bitops.h>
#include <kovra/sprintf.h>
#include <kovra/dst.h>
#include <kovra/netdevice.h>
#include <kovra/socket.h>
#include <kovra/preempt.h>
#include <kovra/cred.h>

/* The test protocol's pool: low, pressure and hard limit in pages. */
static atomic_long_t kst_memory_allocated;
static int kst_memory_pressure;
static int kst_pressure_entered;
static long kst_mem[3] = { 1000, 2000, 3000 };
static int kst_wmem[3] = { 4096, 16384, 65536 };
static int kst_rmem[3] = { 4096, 16384, 65536 };
static struct percpu_counter kst_sockets_allocated;

/* What the backlog handler saw, in order. */
static u32 kst_seen[8];
static int kst_nseen;

static int kst_backlog_rcv(struct sock *sk, struct sk_buff *skb)
{
	if (kst_nseen < 8)
		kst_seen[kst_nseen++] = skb->priority;
	kfree_skb(skb);
	return 0;
}

static void kst_enter_memory_pressure(struct sock *sk)
{
	kst_pressure_entered++;
	kst_memory_pressure = 1;
}

static int kst_init(struct sock *sk)
{
	return 0;
}

static struct proto kst_proto = {
	.init = kst_init,
	.backlog_rcv = kst_backlog_rcv,
	.enter_memory_pressure = kst_enter_memory_pressure,
	.memory_allocated = &kst_memory_allocated,
	.sockets_allocated = &kst_sockets_allocated,
	.memory_pressure = &kst_memory_pressure,
	.sysctl_mem = kst_mem,
	.sysctl_wmem = kst_wmem,
	.sysctl_rmem = kst_rmem,
	.max_header = 32,
	.obj_size = sizeof(struct sock),
	.name = "KSTPROTO",
};

/* A protocol that keeps no memory count and has no pressure flag. */
static struct proto kst_plain_proto = {
	.obj_size = sizeof(struct sock) + 64,
	.name = "KSTPLAIN",
};

static int kst_destructs;

static void kst_destruct(struct sock *sk)
{
	kst_destructs++;
}

static int kst_data_ready_calls;

static void kst_data_ready(struct sock *sk)
{
	kst_data_ready_calls++;
}

/* A fresh socket of the test protocol in the initial namespace. */
static struct sock *kst_sock(struct proto *prot)
{
	struct sock *sk = sk_alloc(&init_net, 16, GFP_KERNEL, prot, 0);

	if (!sk)
		return nullptr;
	sock_init_data(nullptr, sk);
	sk->sk_destruct = kst_destruct;
	sk->sk_backlog_rcv = prot->backlog_rcv;
	return sk;
}

static bool kst_setup(struct kselftest_ctx *__kst_ctx)
{
	static bool done;

	if (done)
		return true;
	if (!KT_EXPECT_EQ(percpu_counter_init(&kst_sockets_allocated, 0, GFP_KERNEL), 0))
		return false;
	if (!KT_EXPECT_EQ(proto_register(&kst_proto, 1), 0))
		return false;
	done = true;
	return true;
}

static void lifetime_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u) __no_thread_safety_analysis
{
	struct sock *sk, *clone;
	struct sk_buff *skb, *c;
	struct net *net;
	int d0 = kst_destructs;

	if (!kst_setup(__kst_ctx))
		return;
	net = copy_net_ns(CLONE_NEWNET, &init_user_ns, &init_net);
	if (!KT_EXPECT(!IS_ERR(net)))
		return;
	sk = sk_alloc(net, 16, GFP_KERNEL, &kst_proto, 0);
	if (!KT_EXPECT(sk != nullptr)) {
		put_net(net);
		return;
	}
	sock_init_data(nullptr, sk);
	sk->sk_destruct = kst_destruct;
	KT_EXPECT_EQ(net->count.read(), 2);
	KT_EXPECT_EQ(sk->sk_refcnt.read(), 1);
	KT_EXPECT_EQ(sk->sk_wmem_alloc.read(), 1);
	KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	KT_EXPECT_EQ(sk->sk_rcvbuf, (int)sysctl_rmem_default);
	KT_EXPECT_EQ(sk->sk_peek_off, -1);
	KT_EXPECT_EQ(sk->sk_stamp, -1000000000LL);
	KT_EXPECT_EQ(sk->sk_tx_queue_mapping, -1);
	KT_EXPECT(sock_flag(sk, SOCK_ZAPPED));
	KT_EXPECT(sock_net(sk) == net);
	KT_EXPECT_EQ(sk_set_peek_off(sk, -1), -EINVAL);
	KT_EXPECT_EQ(sock_i_ino(sk), 0);	/* no socket file */

	/* A clone: locked, two references, its own queues and counters. */
	sk->sk_userlocks = SOCK_SNDBUF_LOCK | SOCK_BINDPORT_LOCK;
	sock_set_flag(sk, SOCK_DONE);
	sk->sk_forward_alloc = 123;
	sk->sk_omem_alloc.set(7);
	clone = sk_clone_lock(sk, GFP_KERNEL);
	sk->sk_omem_alloc.set(0);
	sk->sk_forward_alloc = 0;
	if (KT_EXPECT(clone != nullptr)) {
		KT_EXPECT(spin_is_locked(&clone->sk_lock.slock));
		spin_unlock(&clone->sk_lock.slock);
		KT_EXPECT_EQ(clone->sk_refcnt.read(), 2);
		KT_EXPECT_EQ(clone->sk_wmem_alloc.read(), 1);
		KT_EXPECT_EQ(clone->sk_omem_alloc.read(), 0);
		KT_EXPECT_EQ(clone->sk_forward_alloc, 0);
		KT_EXPECT_EQ(clone->sk_userlocks, SOCK_SNDBUF_LOCK);
		KT_EXPECT(!sock_flag(clone, SOCK_DONE));
		KT_EXPECT(sock_flag(clone, SOCK_ZAPPED));
		KT_EXPECT(skb_queue_empty(&clone->sk_receive_queue));
		KT_EXPECT(clone->sk_receive_queue.next != sk->sk_receive_queue.next);
		KT_EXPECT_EQ(clone->sk_rcvbuf, sk->sk_rcvbuf);
		KT_EXPECT_EQ(net->count.read(), 3);
		KT_EXPECT_EQ(percpu_counter_sum(&kst_sockets_allocated), 1);
		percpu_counter_dec(&kst_sockets_allocated);
		__sock_put(clone);
		sock_put(clone);
		KT_EXPECT_EQ(kst_destructs, d0 + 1);
		KT_EXPECT_EQ(net->count.read(), 2);
	}

	/* A clone whose filter cannot be charged is refused: the parent keeps
	 * its filter and the references the copy did not take. */
	{
		static char fake_filter[16];
		const struct cred *cred = get_cred(current_cred());
		int cred_refs = cred->usage.read();
		int destructs = kst_destructs;

		sk->sk_peer_cred = cred;
		RCU_INIT_POINTER(sk->sk_filter, (struct sk_filter *)fake_filter);
		KT_EXPECT(sk_clone_lock(sk, GFP_KERNEL) == nullptr);
		KT_EXPECT(rcu_access_pointer(sk->sk_filter) == (struct sk_filter *)fake_filter);
		KT_EXPECT_EQ(cred->usage.read(), cred_refs);
		KT_EXPECT_EQ(kst_destructs, destructs);
		KT_EXPECT_EQ(net->count.read(), 2);
		RCU_INIT_POINTER(sk->sk_filter, nullptr);
	}

	/* A buffer in flight keeps the socket after its last reference. */
	skb = alloc_skb(100, GFP_KERNEL);
	if (!KT_EXPECT(skb != nullptr)) {
		sock_put(sk);
		put_net(net);
		return;
	}
	skb_set_owner_w(skb, sk);
	KT_EXPECT_EQ(sk->sk_wmem_alloc.read(), 1 + (int)skb->truesize);

	/* A clone for the owner holds a socket reference of its own. */
	c = skb_clone_sk(skb);
	if (KT_EXPECT(c != nullptr)) {
		KT_EXPECT(c->sk == sk);
		KT_EXPECT_EQ(sk->sk_refcnt.read(), 2);
		kfree_skb(c);
		KT_EXPECT_EQ(sk->sk_refcnt.read(), 1);
	}
	sock_put(sk);
	KT_EXPECT_EQ(kst_destructs, d0 + 1);	/* the buffer still holds it */
	KT_EXPECT_EQ(sk->sk_wmem_alloc.read(), (int)skb->truesize);
	/* A socket on its way out is not taken again. */
	KT_EXPECT(skb_clone_sk(skb) == nullptr);
	kfree_skb(skb);
	KT_EXPECT_EQ(kst_destructs, d0 + 2);
	KT_EXPECT_EQ(net->count.read(), 1);
	put_net(net);
}

/* Namespaces and caches are made and freed: not in the runner. */
KSELFTEST(sock_lifetime_with_buffers_and_clones)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, lifetime_body));
}

static const char *kst_find_line(const char *text, const char *start)
{
	size_t n = strlen(start);

	for (const char *p = text; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : nullptr)
		if (!strncmp(p, start, n))
			return p;
	return nullptr;
}

/* Reads the caller's /proc/net/protocols into buf. */
static ssize_t kst_read_protocols(char *buf, size_t size)
{
	struct vfsmount *mnt = init_pid_ns.proc_mnt;
	struct file *f;
	ssize_t n, total = 0;

	f = file_open_root(mnt->mnt_root, mnt, "self/net/protocols", O_RDONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	while ((n = kernel_read(f, total, buf + total, size - 1 - total)) > 0)
		total += n;
	buf[total] = '\0';
	fput(f);
	return n < 0 ? n : total;
}

static struct proto kst_many[PROTO_INUSE_NR + 1];

static void proto_registration_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	char *buf = (char *)kmalloc(8192, GFP_KERNEL);
	const char *line;
	int n = 0, shared = 0;

	if (!KT_EXPECT(buf != nullptr))
		return;
	if (!kst_setup(__kst_ctx) || !KT_EXPECT_EQ(proto_register(&kst_plain_proto, 0), 0))
		goto out;
	sock_prot_inuse_add(&init_net, &kst_proto, 3);
	sock_prot_inuse_add(&init_net, &kst_proto, -1);
	kst_memory_allocated.set(17);
	kst_memory_pressure = 0;

	if (!KT_EXPECT(kst_read_protocols(buf, 8192) > 0))
		goto out_plain;
	{
		static const char head[] = "protocol  size sockets  memory press maxhdr  slab module     "
					   "cl co di ac io in de sh ss gs se re sp bi br ha uh gp em\n";

		KT_EXPECT(!strncmp(buf, head, sizeof(head) - 1));
	}
	line = kst_find_line(buf, "KSTPROTO ");
	KT_EXPECT(line && !strncmp(line, "KSTPROTO  ", 10));
	if (line) {
		char want[160];

		snprintf(want, sizeof(want),
			 "KSTPROTO  %4u %6d  %6ld   %-3s %6u   %-3s  %-10s "
			 " n  n  n  n  n  y  n  n  n  n  n  n  n  n  y  n  n  n  y\n",
			 (unsigned int)sizeof(struct sock), 2, 17L, "no", 32, "yes", "kernel");
		KT_EXPECT(!strncmp(line, want, strlen(want)));
	}
	line = kst_find_line(buf, "KSTPLAIN ");
	if (KT_EXPECT(line != nullptr)) {
		char want[96];

		snprintf(want, sizeof(want), "KSTPLAIN  %4u %6d  %6ld   %-3s %6u   %-3s ",
			 (unsigned int)sizeof(struct sock) + 64, 0, -1L, "NI", 0, "no");
		KT_EXPECT(!strncmp(line, want, strlen(want)));
	}
	/* Newest first. */
	KT_EXPECT(kst_find_line(buf, "KSTPLAIN ") < kst_find_line(buf, "KSTPROTO "));

	/* The in-use slots run out at the 64th: the last is shared. */
	kt_capture(true);
	for (n = 0; n <= PROTO_INUSE_NR; n++) {
		snprintf(kst_many[n].name, sizeof(kst_many[n].name), "kst%d", n);
		kst_many[n].obj_size = sizeof(struct sock);
		if (proto_register(&kst_many[n], 0))
			break;
		if (kst_many[n].inuse_idx == PROTO_INUSE_NR - 1)
			shared++;
	}
	kt_capture(false);
	KT_EXPECT_EQ(n, PROTO_INUSE_NR + 1);
	KT_EXPECT(shared >= 2);
	KT_EXPECT(strstr(kt_log_text, "sock: PROTO_INUSE_NR exhausted") != nullptr);
	/* Unregistering one sharer leaves the slot taken for the others. */
	proto_unregister(&kst_many[n - 1]);
	n--;
	if (KT_EXPECT_EQ(proto_register(&kst_many[n], 0), 0)) {
		KT_EXPECT_EQ(kst_many[n].inuse_idx, PROTO_INUSE_NR - 1);
		n++;
	}
	while (n-- > 0)
		proto_unregister(&kst_many[n]);

out_plain:
	proto_unregister(&kst_plain_proto);
	if (KT_EXPECT(kst_read_protocols(buf, 8192) >= 0))
		KT_EXPECT(kst_find_line(buf, "KSTPLAIN ") == nullptr);
	sock_prot_inuse_add(&init_net, &kst_proto, -2);
	kst_memory_allocated.set(0);
out:
	kfree(buf);
}

/* The file calls sleep: not in the runner. */
KSELFTEST(sock_proto_registration_and_proc_protocols)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, proto_registration_body));
}

static void memory_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct sock *sk;
	long before;

	if (!kst_setup(__kst_ctx))
		return;
	sk = kst_sock(&kst_proto);
	if (!KT_EXPECT(sk != nullptr))
		return;
	sk->sk_type = SOCK_DGRAM;
	before = kst_memory_allocated.read();

	/* One byte reserves a whole quantum. */
	KT_EXPECT_EQ(__sk_mem_schedule(sk, 1, SK_MEM_RECV), 1);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 4096);
	KT_EXPECT_EQ(kst_memory_allocated.read(), before + 1);
	KT_EXPECT(sk_rmem_schedule(sk, nullptr, 4096));	/* fits: no new quantum */
	KT_EXPECT_EQ(kst_memory_allocated.read(), before + 1);

	/* Uncharging up to 2 MiB gives 1 MiB back at once. */
	KT_EXPECT_EQ(__sk_mem_schedule(sk, (1 << 21) - 4096, SK_MEM_RECV), 1);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 1 << 21);
	sk_mem_charge(sk, 4096);
	sk_mem_uncharge(sk, 4096);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 1 << 20);
	KT_EXPECT_EQ(kst_memory_allocated.read(), before + 256);
	sk_mem_reclaim(sk);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 0);
	KT_EXPECT_EQ(kst_memory_allocated.read(), before);

	/* Over the hard limit, past its guaranteed minimum and with more
	 * than its fair share, a datagram send fails and changes nothing. */
	kst_memory_allocated.set(kst_mem[2] + 10);
	kst_pressure_entered = 0;
	kst_wmem[0] = 0;
	percpu_counter_add(&kst_sockets_allocated, 5000);
	KT_EXPECT_EQ(__sk_mem_schedule(sk, 100, SK_MEM_SEND), 0);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 0);
	KT_EXPECT_EQ(kst_memory_allocated.read(), kst_mem[2] + 10);
	KT_EXPECT_EQ(kst_pressure_entered, 1);
	KT_EXPECT(sk_under_memory_pressure(sk));

	/* A stream sender at its buffer's end still gets it, with the send
	 * buffer moderated but never below the minimum. */
	sk->sk_type = SOCK_STREAM;
	sk->sk_userlocks = 0;
	sk->sk_sndbuf = 8000;
	sk->sk_wmem_queued = 7000;
	KT_EXPECT_EQ(__sk_mem_schedule(sk, 1000, SK_MEM_SEND), 1);
	KT_EXPECT_EQ(sk->sk_sndbuf, 4608);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 4096);
	sk->sk_wmem_queued = 0;
	kst_wmem[0] = 4096;
	percpu_counter_add(&kst_sockets_allocated, -5000);

	/* Back under the low limit the pressure ends. */
	kst_memory_allocated.set(before + 1);
	__sk_mem_reclaim(sk, 4096);
	KT_EXPECT_EQ(kst_memory_pressure, 0);
	KT_EXPECT_EQ(kst_memory_allocated.read(), before);
	sock_put(sk);
}

KSELFTEST(sock_memory_quanta_and_limits)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, memory_body));
}

static void queue_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct sock *sk;
	struct sk_buff *skb;
	long before = kst_memory_allocated.read();

	if (!kst_setup(__kst_ctx))
		return;
	sk = kst_sock(&kst_proto);
	skb = alloc_skb(64, GFP_KERNEL);
	if (!KT_EXPECT(sk && skb))
		return;
	sk->sk_data_ready = kst_data_ready;
	kst_data_ready_calls = 0;

	/* Accepted: owned, charged, queued, announced. */
	KT_EXPECT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 1);
	KT_EXPECT(skb->sk == sk && skb->destructor == sock_rfree);
	KT_EXPECT_EQ(sk_rmem_alloc_get(sk), (int)skb->truesize);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 4096 - (int)skb->truesize);
	KT_EXPECT_EQ(kst_data_ready_calls, 1);

	/* At the receive buffer's size: refused and counted. */
	sk->sk_rcvbuf = sk_rmem_alloc_get(sk);
	skb = alloc_skb(64, GFP_KERNEL);
	if (KT_EXPECT(skb != nullptr)) {
		KT_EXPECT_EQ(__sock_queue_rcv_skb(sk, skb), -ENOMEM);
		KT_EXPECT_EQ(sk->sk_drops.read(), 1);
		KT_EXPECT(skb->sk == nullptr);
		/* Memory the protocol cannot give: ENOBUFS, counted. */
		sk->sk_rcvbuf = 1 << 20;
		kst_memory_allocated.set(kst_mem[2] + 1);
		kst_rmem[0] = 0;
		skb->truesize += 8192;
		KT_EXPECT_EQ(__sock_queue_rcv_skb(sk, skb), -ENOBUFS);
		KT_EXPECT_EQ(sk->sk_drops.read(), 2);
		kst_rmem[0] = 4096;
		kst_memory_allocated.set(before + 1);
		skb->truesize -= 8192;
		kfree_skb(skb);
	}
	KT_EXPECT_EQ(kst_data_ready_calls, 1);

	/* Reading the buffer gives its memory back. */
	skb = skb_dequeue(&sk->sk_receive_queue);
	kfree_skb(skb);
	KT_EXPECT_EQ(sk_rmem_alloc_get(sk), 0);
	KT_EXPECT_EQ(sk->sk_forward_alloc, 4096);
	sk_mem_reclaim(sk);
	KT_EXPECT_EQ(kst_memory_allocated.read(), before);
	sock_put(sk);
}

KSELFTEST(sock_queue_rcv_limits_and_drops)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, queue_body));
}

static struct sk_buff *kst_tagged_skb(u32 tag)
{
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);

	if (skb)
		skb->priority = tag;
	return skb;
}

static void backlog_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct sock *sk;
	bool slow;
	int backlogged = 0;

	if (!kst_setup(__kst_ctx))
		return;
	sk = kst_sock(&kst_proto);
	if (!KT_EXPECT(sk != nullptr))
		return;
	kst_nseen = 0;

	/* Not owned: delivered at once. */
	local_bh_disable();
	KT_EXPECT_EQ(__sk_receive_skb(sk, kst_tagged_skb(9), 0, 1, false), 0);
	local_bh_enable();
	KT_EXPECT_EQ(kst_nseen, 1);

	lock_sock(sk);
	KT_EXPECT(sock_owned_by_user(sk));
	local_bh_disable();
	for (u32 tag = 1; tag <= 3; tag++) {
		struct sk_buff *skb = kst_tagged_skb(tag);

		if (skb)
			backlogged += skb->truesize;
		__sk_receive_skb(sk, skb, 0, 1, false);
	}
	local_bh_enable();
	KT_EXPECT_EQ(kst_nseen, 1);
	KT_EXPECT_EQ(sk->sk_backlog.len, backlogged);
	release_sock(sk);
	KT_EXPECT(!sock_owned_by_user(sk));
	KT_EXPECT_EQ(kst_nseen, 4);
	KT_EXPECT_EQ(kst_seen[1], 1u);
	KT_EXPECT_EQ(kst_seen[2], 2u);
	KT_EXPECT_EQ(kst_seen[3], 3u);
	KT_EXPECT_EQ(sk->sk_backlog.len, 0);
	KT_EXPECT(sk->sk_backlog.head == nullptr);

	/* A backlog over the receive buffer drops. */
	lock_sock(sk);
	local_bh_disable();
	__sk_receive_skb(sk, kst_tagged_skb(5), 0, 1, false);
	sk->sk_rcvbuf = sk->sk_backlog.len - 1;
	__sk_receive_skb(sk, kst_tagged_skb(6), 0, 1, false);
	local_bh_enable();
	KT_EXPECT_EQ(sk->sk_drops.read(), 1);
	KT_EXPECT(sk->sk_backlog.head == sk->sk_backlog.tail);
	release_sock(sk);
	KT_EXPECT_EQ(kst_nseen, 5);
	KT_EXPECT_EQ(kst_seen[4], 5u);

	slow = lock_sock_fast(sk);
	KT_EXPECT(!slow);
	unlock_sock_fast(sk, slow);
	sock_put(sk);
}

KSELFTEST(sock_backlog_runs_in_order_at_release)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, backlog_body));
}

static void optmem_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct sock *sk;
	void *a, *b;

	if (!kst_setup(__kst_ctx))
		return;
	sk = kst_sock(&kst_proto);
	if (!KT_EXPECT(sk != nullptr))
		return;
	/* The sum must stay below the limit. */
	KT_EXPECT(sock_kmalloc(sk, sysctl_optmem_max, GFP_KERNEL) == nullptr);
	KT_EXPECT(sock_kmalloc(sk, -1, GFP_KERNEL) == nullptr);
	KT_EXPECT_EQ(sk->sk_omem_alloc.read(), 0);
	a = sock_kmalloc(sk, sysctl_optmem_max - 2, GFP_KERNEL);
	KT_EXPECT(a != nullptr);
	KT_EXPECT(sock_kmalloc(sk, 2, GFP_KERNEL) == nullptr);
	b = sock_kmalloc(sk, 1, GFP_KERNEL);
	KT_EXPECT(b != nullptr);
	KT_EXPECT_EQ(sk->sk_omem_alloc.read(), sysctl_optmem_max - 1);
	if (a)
		sock_kfree_s(sk, a, sysctl_optmem_max - 2);
	if (b)
		sock_kzfree_s(sk, b, 1);
	KT_EXPECT_EQ(sk->sk_omem_alloc.read(), 0);
	/* Freeing nothing is reported and uncharges nothing. */
	KT_EXPECT_WARNING("net/core/sock");
	sock_kfree_s(sk, nullptr, 100);
	KT_EXPECT_EQ(sk->sk_omem_alloc.read(), 0);
	sock_put(sk);
}

KSELFTEST(sock_option_memory_limit)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, optmem_body));
}

static int kst_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	memcpy(to, (char *)from + offset, len);
	return 0;
}

static void send_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	static char data[5000];
	static char back[5000];
	struct socket_wq wq = {};
	struct socket sock = {};
	struct sock *sk;
	struct sk_buff *skb;
	int err = 0;

	if (!kst_setup(__kst_ctx))
		return;
	sk = sk_alloc(&init_net, 16, GFP_KERNEL, &kst_proto, 1);
	if (!KT_EXPECT(sk != nullptr))
		return;
	init_waitqueue_head(&wq.wait);
	sock.type = SOCK_DGRAM;
	sock.wq = &wq;
	sock_init_data(&sock, sk);
	KT_EXPECT(sock.sk == sk);
	KT_EXPECT_EQ(sk->sk_type, SOCK_DGRAM);

	/* A pending error comes first and is cleared by being reported. */
	sk->sk_err = EIO;
	sk->sk_shutdown = SEND_SHUTDOWN;
	KT_EXPECT(sock_alloc_send_skb(sk, 100, 1, &err) == nullptr);
	KT_EXPECT_EQ(err, -EIO);
	KT_EXPECT_EQ(sk->sk_err, 0);
	/* Shut down for sending: EPIPE although there is room. */
	KT_EXPECT(sock_alloc_send_skb(sk, 100, 1, &err) == nullptr);
	KT_EXPECT_EQ(err, -EPIPE);
	sk->sk_shutdown = 0;
	/* Full and not waiting: EAGAIN, and the socket notes it. */
	sk->sk_wmem_alloc.add(sk->sk_sndbuf);
	KT_EXPECT(sock_alloc_send_skb(sk, 100, 1, &err) == nullptr);
	KT_EXPECT_EQ(err, -EAGAIN);
	KT_EXPECT(test_bit(SOCK_NOSPACE, &sock.flags));
	sk->sk_wmem_alloc.sub(sk->sk_sndbuf);

	skb = sock_alloc_send_skb(sk, 100, 1, &err);
	if (!KT_EXPECT(skb != nullptr))
		goto out;
	KT_EXPECT(skb->sk == sk && skb->destructor == sock_wfree);
	KT_EXPECT_EQ(sk_wmem_alloc_get(sk), (int)skb->truesize);

	/* Fragments from the task's page fragment, charged to the socket. */
	for (int i = 0; i < (int)sizeof(data); i++)
		data[i] = (char)(i * 7 + 3);
	KT_EXPECT_EQ(skb_append_datato_frags(sk, skb, kst_getfrag, data, sizeof(data)), 0);
	KT_EXPECT_EQ(skb->data_len, sizeof(data));
	KT_EXPECT(skb_shinfo(skb)->nr_frags >= 1);
	KT_EXPECT_EQ(sk_wmem_alloc_get(sk), (int)skb->truesize);
	if (KT_EXPECT_EQ(skb_copy_bits(skb, skb_headlen(skb), back, sizeof(back)), 0))
		KT_EXPECT(!memcmp(back, data, sizeof(data)));
	kfree_skb(skb);
	KT_EXPECT_EQ(sk_wmem_alloc_get(sk), 0);
out:
	sock_orphan(sk);
	KT_EXPECT(sock.sk == sk && sk->sk_socket == nullptr);
	sock_put(sk);
}

KSELFTEST(sock_send_buffers_and_fragments)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, send_body));
}

static bool kst_route_valid;

static struct dst_entry *kst_dst_check(struct dst_entry *dst, u32 cookie)
{
	return kst_route_valid && cookie == 7 ? dst : nullptr;
}

static struct dst_ops kst_dst_ops = { .check = kst_dst_check };

static void route_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct net_device dev = {};
	struct dst_entry dst = { .dev = &dev, .ops = &kst_dst_ops };
	struct sock *sk;

	if (!kst_setup(__kst_ctx))
		return;
	sk = kst_sock(&kst_proto);
	if (!KT_EXPECT(sk != nullptr))
		return;

	/* Generic segmentation brings the software kinds; nocaps remove. */
	dev.features = NETIF_F_GSO | NETIF_F_SG | (1ULL << 16);
	dev.gso_max_size = 65536;
	dev.gso_max_segs = 0;
	sk->sk_gso_type = 1;
	sk->sk_route_nocaps = 1ULL << 21;
	sk->sk_tx_queue_mapping = 3;
	sk_setup_caps(sk, &dst);
	KT_EXPECT(rcu_access_pointer(sk->sk_dst_cache) == &dst);
	KT_EXPECT_EQ(sk->sk_tx_queue_mapping, -1);
	KT_EXPECT_EQ(sk->sk_route_caps, (NETIF_F_GSO | NETIF_F_SG | NETIF_F_HW_CSUM |
					 NETIF_F_GSO_SOFTWARE | (1ULL << 16)) & ~(1ULL << 21));
	KT_EXPECT_EQ(sk->sk_gso_max_size, 65536);
	KT_EXPECT_EQ(sk->sk_gso_max_segs, 1);
	/* A route with header room of its own takes segmentation away. */
	dst.header_len = 8;
	sk_setup_caps(sk, &dst);
	KT_EXPECT_EQ(sk->sk_route_caps & NETIF_F_GSO_MASK, 0);

	/* An obsolete route stays while its check accepts the cookie. */
	dst.obsolete = 1;
	kst_route_valid = true;
	KT_EXPECT(__sk_dst_check(sk, 7) == &dst);
	KT_EXPECT(sk_dst_check(sk, 7) == &dst);
	sk->sk_tx_queue_mapping = 2;
	KT_EXPECT(__sk_dst_check(sk, 8) == nullptr);
	KT_EXPECT(rcu_access_pointer(sk->sk_dst_cache) == nullptr);
	KT_EXPECT_EQ(sk->sk_tx_queue_mapping, -1);
	sk_dst_set(sk, &dst);
	kst_route_valid = false;
	KT_EXPECT(sk_dst_check(sk, 7) == nullptr);
	KT_EXPECT(rcu_access_pointer(sk->sk_dst_cache) == nullptr);
	sock_put(sk);
}

KSELFTEST(sock_route_cache_and_device_caps)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, route_body));
}

static int kst_recv_noblock, kst_recv_flags, kst_recv_result;

static int kst_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		       int *addr_len)
{
	kst_recv_noblock = noblock;
	kst_recv_flags = flags;
	*addr_len = 6;
	return kst_recv_result;
}

static struct proto kst_recv_proto = {
	.recvmsg = kst_recvmsg,
	.obj_size = sizeof(struct sock),
	.name = "KSTRECV",
};

static void common_ops_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct socket sock = {};
	struct msghdr msg = {};
	struct sock *sk = sk_alloc(&init_net, 2, GFP_KERNEL, &kst_recv_proto, 1);

	if (!KT_EXPECT(sk != nullptr))
		return;
	sock_init_data(&sock, sk);

	/* The don't-wait bit becomes the non-blocking argument. */
	kst_recv_result = 5;
	msg.msg_namelen = 99;
	KT_EXPECT_EQ(sock_common_recvmsg(&sock, &msg, 10, 0x40 | 0x2), 5);
	KT_EXPECT_EQ(kst_recv_noblock, 0x40);
	KT_EXPECT_EQ(kst_recv_flags, 0x2);
	KT_EXPECT_EQ(msg.msg_namelen, 6);
	kst_recv_result = -EAGAIN;
	msg.msg_namelen = 99;
	KT_EXPECT_EQ(sock_common_recvmsg(&sock, &msg, 10, 0), -EAGAIN);
	KT_EXPECT_EQ(msg.msg_namelen, 99);

	/* Multicast loop: the family's setting, none inside a nested
	 * transmission, a warning for a family without one. */
	KT_EXPECT(sk_mc_loop(nullptr));
	KT_EXPECT(sk_mc_loop(sk));
	preempt_disable();
	this_cpu_write(xmit_recursion, 1);
	KT_EXPECT(!sk_mc_loop(sk));
	this_cpu_write(xmit_recursion, 0);
	preempt_enable();
	sk->sk_family = 16;
	KT_EXPECT_WARNING("net/core/sock");
	KT_EXPECT(sk_mc_loop(sk));

	sock_orphan(sk);
	sock_put(sk);
}

KSELFTEST(sock_common_recvmsg_and_mc_loop)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, common_ops_body));
}
