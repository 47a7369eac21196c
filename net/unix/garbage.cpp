/* Descriptors in flight on local sockets, and the collector of cycles that
 * no process can reach any more.
 *
 * A local socket's file can sit inside a message queued on another local
 * socket, whose own file sits inside a message queued on the first: once
 * both are closed nothing but the cycle holds them.  Every socket counts
 * how many of its file references are in flight; a collection takes the
 * sockets whose every reference is in flight, subtracts the references
 * that the candidates hold on each other, gives back what is reachable
 * from a socket that still has an outside reference, and purges the
 * messages that hold the rest together. */
#include <kovra/kernel.h>
#include <kovra/af_unix.h>
#include <kovra/file.h>
#include <kovra/bitops.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/scm.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

/* A collection is forced once this many sockets are in flight. */
#define UNIX_INFLIGHT_TRIGGER_GC	16000

static LIST_HEAD(gc_inflight_list);
static LIST_HEAD(gc_candidates);
DEFINE_SPINLOCK(unix_gc_lock);
static DECLARE_WAIT_QUEUE_HEAD(unix_gc_wait);

unsigned int unix_tot_inflight;
static bool gc_in_progress;

struct sock *unix_get_socket(struct file *filp)
{
	struct sock *u_sock = nullptr;
	struct inode *inode = file_inode(filp);

	/* A path-only handle on a socket file is not the socket. */
	if (S_ISSOCK(inode->i_mode) && !(filp->f_mode & FILE_MODE_PATH)) {
		struct socket *sock = &container_of(inode, struct socket_alloc, vfs_inode)->socket;
		struct sock *s = sock->sk;

		if (s && sock->ops && sock->ops->family == AF_UNIX)
			u_sock = s;
	}
	return u_sock;
}

void unix_inflight(struct user_struct *user, struct file *fp)
{
	struct sock *s = unix_get_socket(fp);

	spin_lock(&unix_gc_lock);

	if (s) {
		struct unix_sock *u = unix_sk(s);

		if (u->inflight.inc_return() == 1) {
			BUG_ON(!list_empty(&u->link));
			list_add_tail(&u->link, &gc_inflight_list);
		} else {
			BUG_ON(list_empty(&u->link));
		}
		unix_tot_inflight++;
	}
	user->unix_inflight++;
	spin_unlock(&unix_gc_lock);
}

void unix_notinflight(struct user_struct *user, struct file *fp)
{
	struct sock *s = unix_get_socket(fp);

	spin_lock(&unix_gc_lock);

	if (s) {
		struct unix_sock *u = unix_sk(s);

		BUG_ON(!u->inflight.read());
		BUG_ON(list_empty(&u->link));

		if (u->inflight.dec_and_test())
			list_del_init(&u->link);
		unix_tot_inflight--;
	}
	user->unix_inflight--;
	spin_unlock(&unix_gc_lock);
}

static void scan_inflight(struct sock *x, void (*func)(struct unix_sock *),
			  struct sk_buff_head *hitlist)
{
	struct sk_buff *skb;
	struct sk_buff *next;

	spin_lock(&x->sk_receive_queue.lock);
	skb_queue_walk_safe(&x->sk_receive_queue, skb, next) {
		/* Only buffers that carry descriptors matter. */
		if (UNIXCB(skb).fp) {
			bool hit = false;
			int nfd = UNIXCB(skb).fp->count;
			struct file **fp = UNIXCB(skb).fp->fp;

			while (nfd--) {
				struct sock *sk = unix_get_socket(*fp++);

				if (sk) {
					struct unix_sock *u = unix_sk(sk);

					/* Only candidates are scanned. */
					if (test_bit(UNIX_GC_CANDIDATE, &u->gc_flags)) {
						hit = true;
						func(u);
					}
				}
			}
			if (hit && hitlist != nullptr) {
				__skb_unlink(skb, &x->sk_receive_queue);
				__skb_queue_tail(hitlist, skb);
			}
		}
	}
	spin_unlock(&x->sk_receive_queue.lock);
}

static void scan_children(struct sock *x, void (*func)(struct unix_sock *),
			  struct sk_buff_head *hitlist)
{
	if (x->sk_state != TCP_LISTEN) {
		scan_inflight(x, func, hitlist);
	} else {
		struct sk_buff *skb;
		struct sk_buff *next;
		struct unix_sock *u;
		LIST_HEAD(embryos);

		/* A listener's buffers stand for its pending connections:
		 * what they carry sits in the embryos' queues. */
		spin_lock(&x->sk_receive_queue.lock);
		skb_queue_walk_safe(&x->sk_receive_queue, skb, next) {
			u = unix_sk(skb->sk);

			/* An embryo is never in flight, so its link is
			 * free for this walk. */
			BUG_ON(!list_empty(&u->link));
			list_add_tail(&u->link, &embryos);
		}
		spin_unlock(&x->sk_receive_queue.lock);

		while (!list_empty(&embryos)) {
			u = list_entry(embryos.next, struct unix_sock, link);
			scan_inflight(&u->sk, func, hitlist);
			list_del_init(&u->link);
		}
	}
}

static void dec_inflight(struct unix_sock *usk)
{
	usk->inflight.dec();
}

static void inc_inflight(struct unix_sock *usk)
{
	usk->inflight.inc();
}

static void inc_inflight_move_tail(struct unix_sock *u)
{
	u->inflight.inc();

	/* A socket already passed may have become reachable: examine it
	 * again at the end of the walk. */
	if (test_bit(UNIX_GC_MAYBE_CYCLE, &u->gc_flags))
		list_move_tail(&u->link, &gc_candidates);
}

void wait_for_unix_gc(void)
{
	/* A sender waits for a running collection, so that garbage is not
	 * made faster than it is collected. */
	if (unix_tot_inflight > UNIX_INFLIGHT_TRIGGER_GC && !READ_ONCE(gc_in_progress))
		unix_gc();
	wait_event(unix_gc_wait, READ_ONCE(gc_in_progress) == false);
}

void unix_gc(void)
{
	struct sk_buff_head hitlist;
	struct unix_sock *u;
	struct unix_sock *next;
	struct list_head cursor;
	LIST_HEAD(not_cycle_list);

	spin_lock(&unix_gc_lock);

	/* Only one collector at a time, and no recursion from the frees. */
	if (gc_in_progress)
		goto out;

	WRITE_ONCE(gc_in_progress, true);

	/* Candidates: sockets referenced only from messages in flight.
	 * Nothing can leave flight while the lock is held, so only the
	 * scans below change their counts. */
	list_for_each_entry_safe(u, next, &gc_inflight_list, link) {
		long total_refs;
		long inflight_refs;

		total_refs = file_count(u->sk.sk_socket->file);
		inflight_refs = u->inflight.read();

		BUG_ON(inflight_refs < 1);
		BUG_ON(total_refs < inflight_refs);
		if (total_refs == inflight_refs) {
			list_move_tail(&u->link, &gc_candidates);
			__set_bit(UNIX_GC_CANDIDATE, &u->gc_flags);
			__set_bit(UNIX_GC_MAYBE_CYCLE, &u->gc_flags);
		}
	}

	/* Take away the references the candidates hold on each other. */
	list_for_each_entry(u, &gc_candidates, link)
		scan_children(&u->sk, dec_inflight, nullptr);

	/* A candidate still referenced from outside, and everything it
	 * reaches, is not garbage.  The cursor keeps the walk's place while
	 * sockets move to the tail. */
	list_add(&cursor, &gc_candidates);
	while (cursor.next != &gc_candidates) {
		u = list_entry(cursor.next, struct unix_sock, link);

		list_move(&cursor, &u->link);

		if (u->inflight.read() > 0) {
			list_move_tail(&u->link, &not_cycle_list);
			__clear_bit(UNIX_GC_MAYBE_CYCLE, &u->gc_flags);
			scan_children(&u->sk, inc_inflight_move_tail, nullptr);
		}
	}
	list_del(&cursor);

	/* What is left is garbage: give back its counts too and take the
	 * buffers that hold the cycles together. */
	skb_queue_head_init(&hitlist);
	list_for_each_entry(u, &gc_candidates, link)
		scan_children(&u->sk, inc_inflight, &hitlist);

	while (!list_empty(&not_cycle_list)) {
		u = list_entry(not_cycle_list.next, struct unix_sock, link);
		__clear_bit(UNIX_GC_CANDIDATE, &u->gc_flags);
		list_move_tail(&u->link, &gc_inflight_list);
	}

	spin_unlock(&unix_gc_lock);

	/* Freeing releases the passed files and, with their last
	 * references, the garbage sockets themselves. */
	__skb_queue_purge(&hitlist);

	spin_lock(&unix_gc_lock);

	BUG_ON(!list_empty(&gc_candidates));
	WRITE_ONCE(gc_in_progress, false);
	wake_up_all(&unix_gc_wait);

out:
	spin_unlock(&unix_gc_lock);
}

KOVRA_END_DECLS
