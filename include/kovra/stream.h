/* What connection-oriented sockets share: waiting for the connection, for
 * send memory and for the closing handshake, waking writers, the
 * broken-pipe error, purging a dying socket, and the listener's queue of
 * half-open requests. */
#ifndef KOVRA_STREAM_H
#define KOVRA_STREAM_H

#include <kovra/types.h>

struct sock;
struct request_sock;
struct request_sock_queue;

KOVRA_BEGIN_DECLS
/* Each waits with the socket lock held on entry and on return, dropping
 * it while asleep; *timeo_p is reduced by the time waited. */
int sk_stream_wait_connect(struct sock *sk, long *timeo_p);
int sk_stream_wait_memory(struct sock *sk, long *timeo_p);
void sk_stream_wait_close(struct sock *sk, long timeout);
/* Free send space compared with what is queued (the write-space test). */
bool sk_stream_memory_free(const struct sock *sk);
bool sk_stream_is_writeable(const struct sock *sk);
/* The write-space callback of stream sockets. */
void sk_stream_write_space(struct sock *sk);
/* A send error for the caller: a pending socket error replaces EPIPE, and
 * a plain EPIPE raises SIGPIPE unless flags hold MSG_NOSIGNAL. */
int sk_stream_error(struct sock *sk, int flags, int err);
void sk_stream_kill_queues(struct sock *sk);

void reqsk_queue_alloc(struct request_sock_queue *queue);
/* Detaches a Fast Open request from its listener when its child closes
 * or is reset; a reset request stays counted for a minute. */
void reqsk_fastopen_remove(struct sock *sk, struct request_sock *req, bool reset);
KOVRA_END_DECLS

#endif
