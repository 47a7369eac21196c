/* Flip-buffer records: the queue that carries received bytes and their
 * status flags from a terminal driver to the line discipline.  Embedded
 * in every tty_port, hence apart from the functions (tty_flip.h). */
#ifndef KOVRA_TTY_BUFFER_H
#define KOVRA_TTY_BUFFER_H

#include <kovra/types.h>
#include <kovra/llist.h>
#include <kovra/mutex.h>
#include <kovra/workqueue.h>

/* Status of one received byte. */
#define TTY_FLAG_NORMAL		0
#define TTY_FLAG_BREAK		1
#define TTY_FLAG_FRAME		2
#define TTY_FLAG_PARITY		3
#define TTY_FLAG_OVERRUN	4

/* tty_buffer.flags */
#define TTYB_NORMAL		1	/* no flag area: every byte is normal */

/* Sizes are rounded up to this; buffers of this size or less are kept
 * on the free list. */
#define TTY_BUFFER_GRANULE	256
/* The most one insertion step asks for: half a page less the header,
 * rounded down to the granule. */
#define TTY_BUFFER_PAGE		0x700
#define TTY_BUFFER_DEFAULT_LIMIT 65536

/* One chunk of received data.  The character area of size bytes and the
 * flag area of size bytes follow the header (tty_buffer_chars,
 * tty_buffer_flags); a normal-only buffer uses both as characters. */
struct tty_buffer {
	union {
		struct tty_buffer *next;
		struct llist_node free;
	};
	int used;
	int size;
	int commit;
	int read;
	int flags;
};

static inline unsigned char *tty_buffer_chars(struct tty_buffer *b, int ofs)
{
	return reinterpret_cast<unsigned char *>(b + 1) + ofs;
}

static inline char *tty_buffer_flags(struct tty_buffer *b, int ofs)
{
	return reinterpret_cast<char *>(b + 1) + b->size + ofs;
}

/* The queue of one port.  The driver writes at tail, the hand-over work
 * reads at head; they meet through commit and next. */
struct tty_bufhead {
	struct tty_buffer *head;
	struct work_struct work;
	struct mutex lock;
	atomic_t priority;
	struct tty_buffer sentinel;
	struct llist_head free;
	atomic_t mem_used;
	int mem_limit;
	struct tty_buffer *tail;
};

#endif
