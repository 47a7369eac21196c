/* Flip buffers: the input side of every terminal driver and the
 * terminal layer's control of the queue. */
#ifndef KOVRA_TTY_FLIP_H
#define KOVRA_TTY_FLIP_H

#include <kovra/tty_buffer.h>
#include <kovra/tty_port.h>

struct tty_struct;
struct tty_ldisc;

KOVRA_BEGIN_DECLS
/* Driver side. */
int tty_buffer_request_room(struct tty_port *port, size_t size);
int tty_insert_flip_string_fixed_flag(struct tty_port *port, const unsigned char *chars,
				      char flag, size_t size);
int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars,
				 const char *flags, size_t size);
int tty_prepare_flip_string(struct tty_port *port, unsigned char **chars, size_t size);
void tty_flip_buffer_push(struct tty_port *port);
void tty_schedule_flip(struct tty_port *port);
int tty_buffer_space_avail(struct tty_port *port);
int tty_buffer_set_limit(struct tty_port *port, int limit);

/* Terminal-layer side. */
void tty_buffer_init(struct tty_port *port);
void tty_buffer_free_all(struct tty_port *port);
void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld);
void tty_buffer_lock_exclusive(struct tty_port *port);
void tty_buffer_unlock_exclusive(struct tty_port *port);
void tty_buffer_restart_work(struct tty_port *port);
bool tty_buffer_cancel_work(struct tty_port *port);
void tty_buffer_flush_work(struct tty_port *port);
void tty_buffer_set_lock_subclass(struct tty_port *port);
int tty_ldisc_receive_buf(struct tty_ldisc *ld, const unsigned char *p, char *f, int count);
KOVRA_END_DECLS


/* Queue one received byte; the fast path stays in the tail buffer. */
static inline int tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag)
{
	struct tty_buffer *tb = port->buf.tail;
	int change = (tb->flags & TTYB_NORMAL) && flag != TTY_FLAG_NORMAL;

	if (!change && tb->used < tb->size) {
		if (~tb->flags & TTYB_NORMAL)
			*tty_buffer_flags(tb, tb->used) = flag;
		*tty_buffer_chars(tb, tb->used++) = ch;
		return 1;
	}
	return tty_insert_flip_string_flags(port, &ch, &flag, 1);
}

static inline int tty_insert_flip_string(struct tty_port *port, const unsigned char *chars,
					 size_t size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_FLAG_NORMAL, size);
}

#endif
