/* The file-level socket: what an open socket file holds, and the wait
 * data its pollers, readers and writers sleep on. */
#ifndef KOVRA_NET_H
#define KOVRA_NET_H

#include <kovra/types.h>
#include <kovra/wait.h>
#include <kovra/fs.h>

struct file;
struct sock;
struct proto_ops;
struct fasync_struct;

typedef enum {
	SS_FREE = 0,
	SS_UNCONNECTED,
	SS_CONNECTING,
	SS_CONNECTED,
	SS_DISCONNECTING
} socket_state;

enum sock_type {
	SOCK_STREAM = 1,
	SOCK_DGRAM = 2,
	SOCK_RAW = 3,
	SOCK_RDM = 4,
	SOCK_SEQPACKET = 5,
	SOCK_DCCP = 6,
	SOCK_PACKET = 10,
};

/* socket_wq.flags */
#define SOCKWQ_ASYNC_NOSPACE	0
#define SOCKWQ_ASYNC_WAITDATA	1
/* socket.flags */
#define SOCK_NOSPACE		2
#define SOCK_PASSCRED		3
#define SOCK_PASSSEC		4

/* How sock_wake_async signals the file's owner. */
enum {
	SOCK_WAKE_IO,
	SOCK_WAKE_WAITD,
	SOCK_WAKE_SPACE,
	SOCK_WAKE_URG,
};

struct socket_wq {
	wait_queue_head_t wait;
	struct fasync_struct *fasync_list;
	unsigned long flags;
	struct rcu_head rcu;
};

struct socket {
	socket_state state;
	short type;
	unsigned long flags;
	struct socket_wq *wq;
	struct file *file;
	struct sock *sk;
	const struct proto_ops *ops;
};

/* sockfs keeps a socket and its inode in one object. */
struct socket_alloc {
	struct socket socket;
	struct inode vfs_inode;
};

static inline struct inode *SOCK_INODE(struct socket *socket)
{
	return &container_of(socket, struct socket_alloc, socket)->vfs_inode;
}

KOVRA_BEGIN_DECLS
/* Asynchronous notification (SIGIO) of the owners registered on wq. */
int sock_wake_async(struct socket_wq *wq, int how, int band);
KOVRA_END_DECLS

#endif
