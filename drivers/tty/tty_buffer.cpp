/* Flip buffers: received bytes and their status flags go from a driver
 * (often in interrupt context) into its port's queue of buffers; a work
 * item on the unbound workqueue hands what the driver committed to the
 * line discipline, in order, as fast as the discipline takes it.
 *
 * The driver touches only the tail and its `used`, the hand-over only the
 * head and its `read`; they meet through `commit` and `next`, published
 * with release order and read with acquire order.  Small buffers are
 * recycled through a lock-free free list; a buffer of normal bytes only
 * drops its flag area and holds twice as many characters. */
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/tty_ldisc.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static void tty_buffer_reset(struct tty_buffer *p, int size)
{
	p->used = 0;
	p->size = size;
	p->next = nullptr;
	p->commit = 0;
	p->read = 0;
	p->flags = 0;
}

static int mem_used(struct tty_bufhead *buf)
{
	return buf->mem_used.read_relaxed();
}

/* Hands buf->lock over to or from its caller: not checked. */
void tty_buffer_lock_exclusive(struct tty_port *port)
	__no_thread_safety_analysis
{
	struct tty_bufhead *buf = &port->buf;

	buf->priority.inc();
	mutex_lock(&buf->lock);
}
EXPORT_SYMBOL_GPL(tty_buffer_lock_exclusive);

/* Hands buf->lock over to or from its caller: not checked. */
void tty_buffer_unlock_exclusive(struct tty_port *port)
	__no_thread_safety_analysis
{
	struct tty_bufhead *buf = &port->buf;
	bool restart = buf->head->commit != buf->head->read;

	buf->priority.dec();
	mutex_unlock(&buf->lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}
EXPORT_SYMBOL_GPL(tty_buffer_unlock_exclusive);

int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.mem_limit - mem_used(&port->buf);

	return space > 0 ? space : 0;
}
EXPORT_SYMBOL_GPL(tty_buffer_space_avail);

void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p, *next;
	struct llist_node *llist;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		if (p->size > 0)
			kfree(p);
	}
	llist = llist_del_all(&buf->free);
	llist_for_each_entry_safe(p, next, llist, free)
		kfree(p);

	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	buf->mem_used.set_relaxed(0);
}

/* A buffer for at least size bytes (with flags), or null.  Never sleeps:
 * drivers insert from interrupt handlers. */
static struct tty_buffer *tty_buffer_alloc(struct tty_port *port, int size)
{
	struct llist_node *free;
	struct tty_buffer *p;

	size = round_up(size, TTY_BUFFER_GRANULE);
	if (size <= TTY_BUFFER_GRANULE) {
		free = llist_del_first(&port->buf.free);
		if (free) {
			p = llist_entry(free, struct tty_buffer, free);
			goto found;
		}
	}
	/* The cap bounds what a flood pins while the discipline is full. */
	if (mem_used(&port->buf) > port->buf.mem_limit)
		return nullptr;
	p = (struct tty_buffer *)kmalloc(sizeof(struct tty_buffer) + 2 * (size_t)size, GFP_ATOMIC);
	if (!p)
		return nullptr;
found:
	tty_buffer_reset(p, size);
	port->buf.mem_used.add_relaxed(size);
	return p;
}

static void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;

	WARN_ON(buf->mem_used.sub_return_relaxed(b->size) < 0);
	if (b->size > TTY_BUFFER_GRANULE)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free);
}

void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	buf->priority.inc();
	mutex_lock(&buf->lock);
	/* The last buffer stays: the driver may still be writing into it. */
	while ((next = __atomic_load_n(&buf->head->next, __ATOMIC_ACQUIRE)) != nullptr) {
		tty_buffer_free(port, buf->head);
		buf->head = next;
	}
	buf->head->read = buf->head->commit;
	if (ld && ld->ops->flush_buffer)
		ld->ops->flush_buffer(tty);
	buf->priority.dec();
	mutex_unlock(&buf->lock);
}

/* Room for size bytes in the tail buffer, flagged or normal-only as
 * flags asks: the whole request when a new buffer had to be chained, else
 * what the tail has; 0 when the tail cannot take flags and no buffer is
 * to be had. */
static int __tty_buffer_request_room(struct tty_port *port, int size, int flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b = buf->tail, *n;
	int left;
	bool change;

	if (b->flags & TTYB_NORMAL)
		left = 2 * b->size - b->used;
	else
		left = b->size - b->used;
	change = (b->flags & TTYB_NORMAL) && (~flags & TTYB_NORMAL);
	if (change || left < size) {
		n = tty_buffer_alloc(port, size);
		if (n) {
			n->flags = flags;
			buf->tail = n;
			__atomic_store_n(&b->commit, b->used, __ATOMIC_RELEASE);
			__atomic_store_n(&b->next, n, __ATOMIC_RELEASE);
		} else if (change) {
			size = 0;
		} else {
			size = left;
		}
	}
	return size;
}

int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, (int)size, 0);
}
EXPORT_SYMBOL_GPL(tty_buffer_request_room);

int tty_insert_flip_string_fixed_flag(struct tty_port *port, const unsigned char *chars, char flag,
				      size_t size)
{
	int copied = 0;

	do {
		int goal = (int)min(size - (size_t)copied, (size_t)TTY_BUFFER_PAGE);
		int flags = flag == TTY_FLAG_NORMAL ? TTYB_NORMAL : 0;
		int space = __tty_buffer_request_room(port, goal, flags);
		struct tty_buffer *tb = port->buf.tail;

		if (unlikely(space == 0))
			break;
		memcpy(tty_buffer_chars(tb, tb->used), chars, (size_t)space);
		if (~tb->flags & TTYB_NORMAL)
			memset(tty_buffer_flags(tb, tb->used), flag, (size_t)space);
		tb->used += space;
		copied += space;
		chars += space;
	} while (unlikely(size > (size_t)copied));
	return copied;
}
EXPORT_SYMBOL(tty_insert_flip_string_fixed_flag);

int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars,
				 const char *flags, size_t size)
{
	int copied = 0;

	do {
		int goal = (int)min(size - (size_t)copied, (size_t)TTY_BUFFER_PAGE);
		int space = __tty_buffer_request_room(port, goal, 0);
		struct tty_buffer *tb = port->buf.tail;

		if (unlikely(space == 0))
			break;
		memcpy(tty_buffer_chars(tb, tb->used), chars, (size_t)space);
		memcpy(tty_buffer_flags(tb, tb->used), flags, (size_t)space);
		tb->used += space;
		copied += space;
		chars += space;
		flags += space;
	} while (unlikely(size > (size_t)copied));
	return copied;
}
EXPORT_SYMBOL(tty_insert_flip_string_flags);

int tty_prepare_flip_string(struct tty_port *port, unsigned char **chars, size_t size)
{
	int space = __tty_buffer_request_room(port, (int)size, TTYB_NORMAL);

	if (likely(space)) {
		struct tty_buffer *tb = port->buf.tail;

		*chars = tty_buffer_chars(tb, tb->used);
		if (~tb->flags & TTYB_NORMAL)
			memset(tty_buffer_flags(tb, tb->used), TTY_FLAG_NORMAL, (size_t)space);
		tb->used += space;
	}
	return space;
}
EXPORT_SYMBOL_GPL(tty_prepare_flip_string);

int tty_ldisc_receive_buf(struct tty_ldisc *ld, const unsigned char *p, char *f, int count)
{
	if (ld->ops->receive_buf2) {
		count = ld->ops->receive_buf2(ld->tty, p, f, count);
	} else {
		count = min(count, (int)ld->tty->receive_room);
		if (count && ld->ops->receive_buf)
			ld->ops->receive_buf(ld->tty, p, f, count);
	}
	return count;
}
EXPORT_SYMBOL_GPL(tty_ldisc_receive_buf);

static int receive_buf(struct tty_ldisc *ld, struct tty_buffer *head, int count)
{
	unsigned char *p = tty_buffer_chars(head, head->read);
	char *f = nullptr;

	if (~head->flags & TTYB_NORMAL)
		f = tty_buffer_flags(head, head->read);
	return tty_ldisc_receive_buf(ld, p, f, count);
}

/* The hand-over work.  Exclusive users (a flush, a paste) raise priority
 * and it stands aside between chunks. */
static void flush_to_ldisc(struct work_struct *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	struct tty_bufhead *buf = &port->buf;
	struct tty_struct *tty;
	struct tty_ldisc *disc;

	tty = READ_ONCE(port->itty);
	if (!tty)
		return;
	/* Whoever holds the discipline exclusively restarts the work. */
	disc = tty_ldisc_ref(tty);
	if (!disc)
		return;

	mutex_lock(&buf->lock);
	for (;;) {
		struct tty_buffer *head = buf->head;
		struct tty_buffer *next;
		int count;

		if (buf->priority.read())
			break;
		next = __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);
		/* The commit is read after next: a chained buffer's commit is
		 * final before next is published. */
		count = __atomic_load_n(&head->commit, __ATOMIC_ACQUIRE) - head->read;
		if (!count) {
			if (!next)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}
		count = receive_buf(disc, head, count);
		if (!count)
			break;
		head->read += count;
	}
	mutex_unlock(&buf->lock);
	tty_ldisc_deref(disc);
}

void tty_flip_buffer_push(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	__atomic_store_n(&buf->tail->commit, buf->tail->used, __ATOMIC_RELEASE);
	queue_work(system_unbound_wq, &buf->work);
}
EXPORT_SYMBOL(tty_flip_buffer_push);

void tty_schedule_flip(struct tty_port *port)
{
	tty_flip_buffer_push(port);
}
EXPORT_SYMBOL(tty_schedule_flip);

void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	buf->mem_used.set_relaxed(0);
	buf->priority.set_relaxed(0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->mem_limit = TTY_BUFFER_DEFAULT_LIMIT;
}

int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < TTY_BUFFER_GRANULE)
		return -EINVAL;
	port->buf.mem_limit = limit;
	return 0;
}
EXPORT_SYMBOL_GPL(tty_buffer_set_limit);

/* Lock-debugging annotations do not exist here. */
void tty_buffer_set_lock_subclass(struct tty_port *port)
{
}

void tty_buffer_restart_work(struct tty_port *port)
{
	queue_work(system_unbound_wq, &port->buf.work);
}

bool tty_buffer_cancel_work(struct tty_port *port)
{
	return cancel_work_sync(&port->buf.work);
}

void tty_buffer_flush_work(struct tty_port *port)
{
	flush_work(&port->buf.work);
}

KOVRA_END_DECLS
