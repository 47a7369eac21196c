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
struct net;
struct module;
struct msghdr;
struct kvec;
struct page;
struct pipe_inode_info;
struct poll_table_struct;
struct vm_area_struct;
struct sockaddr;
struct seq_file;
struct read_descriptor_t;
struct sk_buff;
struct user_msghdr;
struct mmsghdr;
struct timespec;

/* Families 0 to 42 have a slot in the family table. */
#define NPROTO			43
/* The largest address any family takes: the size of sockaddr_storage. */
#define SOCKADDR_STORAGE_SIZE	128
/* Flag bits that may ride on a socket type or be given to accept4. */
#define SOCK_TYPE_MASK		0xf
#define SOCK_CLOEXEC		0x80000
#define SOCK_NONBLOCK		0x800
#define SOCKFS_MAGIC		0x534F434B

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

/* Room for any family's address. */
struct sockaddr_storage {
	unsigned short ss_family;
	char __data[SOCKADDR_STORAGE_SIZE - sizeof(unsigned short)];
} __attribute__((aligned(8)));
static_assert(sizeof(struct sockaddr_storage) == SOCKADDR_STORAGE_SIZE);

/* A reader's progress through a socket's data (tcp_read_sock actors). */
struct read_descriptor_t {
	size_t written;
	size_t count;
	union {
		char *buf;
		void *data;
	} arg;
	int error;
};

typedef int (*sk_read_actor_t)(struct read_descriptor_t *desc, struct sk_buff *skb,
			       unsigned int offset, size_t len);

/* The operations of one socket type of one family; owner is pinned while a
 * socket uses the table.  Optional slots may be null. */
struct proto_ops {
	int family;
	struct module *owner;
	int (*release)(struct socket *sock);
	int (*bind)(struct socket *sock, struct sockaddr *addr, int addr_len);
	int (*connect)(struct socket *sock, struct sockaddr *addr, int addr_len, int flags);
	int (*socketpair)(struct socket *sock1, struct socket *sock2);
	int (*accept)(struct socket *sock, struct socket *newsock, int flags);
	int (*getname)(struct socket *sock, struct sockaddr *addr, int *addr_len, int peer);
	unsigned int (*poll)(struct file *file, struct socket *sock, struct poll_table_struct *wait);
	int (*ioctl)(struct socket *sock, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct socket *sock, unsigned int cmd, unsigned long arg);
	int (*listen)(struct socket *sock, int len);
	int (*shutdown)(struct socket *sock, int flags);
	int (*setsockopt)(struct socket *sock, int level, int optname, char __user *optval,
			  unsigned int optlen);
	int (*getsockopt)(struct socket *sock, int level, int optname, char __user *optval,
			  int __user *optlen);
	int (*compat_setsockopt)(struct socket *sock, int level, int optname,
				 char __user *optval, unsigned int optlen);
	int (*compat_getsockopt)(struct socket *sock, int level, int optname,
				 char __user *optval, int __user *optlen);
	int (*sendmsg)(struct socket *sock, struct msghdr *m, size_t total_len);
	int (*recvmsg)(struct socket *sock, struct msghdr *m, size_t total_len, int flags);
	int (*mmap)(struct file *file, struct socket *sock, struct vm_area_struct *vma);
	ssize_t (*sendpage)(struct socket *sock, struct page *page, int offset, size_t size,
			    int flags);
	ssize_t (*splice_read)(struct socket *sock, loff_t *ppos, struct pipe_inode_info *pipe,
			       size_t len, unsigned int flags);
	int (*set_peek_off)(struct sock *sk, int val);
	int (*peek_len)(struct socket *sock);
	int (*read_sock)(struct sock *sk, struct read_descriptor_t *desc, sk_read_actor_t recv_actor);
};

/* A registered address family: create builds the family part of a fresh
 * socket and sets its ops. */
struct net_proto_family {
	int family;
	int (*create)(struct net *net, struct socket *sock, int protocol, int kern);
	struct module *owner;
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
/* Asynchronous notification (SIGIO) of the owners registered on wq:
 * -1 when nobody is registered. */
int sock_wake_async(struct socket_wq *wq, int how, int band);

/* Families. */
int sock_register(const struct net_proto_family *ops);
void sock_unregister(int family);

/* Socket objects (net/socket.cpp).  A socket with a file is owned by the
 * file; sock_release is for one that never got a file. */
struct socket *sock_alloc(void);
void sock_release(struct socket *sock);
int __sock_create(struct net *net, int family, int type, int proto, struct socket **res, int kern);
int sock_create(int family, int type, int proto, struct socket **res);
int sock_create_kern(struct net *net, int family, int type, int proto, struct socket **res);
int sock_create_lite(int family, int type, int proto, struct socket **res);
struct file *sock_alloc_file(struct socket *sock, int flags, const char *dname);
struct socket *sock_from_file(struct file *file, int *err);
struct socket *sockfd_lookup(int fd, int *err);
int sock_sendmsg(struct socket *sock, struct msghdr *msg);
int sock_recvmsg(struct socket *sock, struct msghdr *msg, int flags);
int sock_recvmsg_nosec(struct socket *sock, struct msghdr *msg, int flags);
void socket_seq_show(struct seq_file *seq);

/* Address copying between user space and a 128-byte kernel buffer. */
int move_addr_to_kernel(void __user *uaddr, int ulen, struct sockaddr_storage *kaddr);
int move_addr_to_user(struct sockaddr_storage *kaddr, int klen, void __user *uaddr,
		      int __user *ulen);

/* The kernel's own use of sockets, without descriptors. */
int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen);
int kernel_connect(struct socket *sock, struct sockaddr *addr, int addrlen, int flags);
int kernel_listen(struct socket *sock, int backlog);
int kernel_accept(struct socket *sock, struct socket **newsock, int flags);
int kernel_getsockname(struct socket *sock, struct sockaddr *addr, int *addrlen);
int kernel_getpeername(struct socket *sock, struct sockaddr *addr, int *addrlen);
int kernel_setsockopt(struct socket *sock, int level, int optname, char *optval,
		      unsigned int optlen);
int kernel_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen);
int kernel_sendmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num,
		   size_t len);
int kernel_recvmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num,
		   size_t len, int flags);
int kernel_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);
int kernel_sock_ioctl(struct socket *sock, int cmd, unsigned long arg);
int kernel_sock_shutdown(struct socket *sock, int how);

/* Defaults for operations a family does not support. */
int sock_no_bind(struct socket *sock, struct sockaddr *addr, int len);
int sock_no_connect(struct socket *sock, struct sockaddr *addr, int len, int flags);
int sock_no_socketpair(struct socket *sock1, struct socket *sock2);
int sock_no_accept(struct socket *sock, struct socket *newsock, int flags);
int sock_no_getname(struct socket *sock, struct sockaddr *addr, int *len, int peer);
unsigned int sock_no_poll(struct file *file, struct socket *sock, struct poll_table_struct *pt);
int sock_no_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
int sock_no_listen(struct socket *sock, int backlog);
int sock_no_shutdown(struct socket *sock, int how);
int sock_no_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
		       unsigned int optlen);
int sock_no_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
		       int __user *optlen);
int sock_no_sendmsg(struct socket *sock, struct msghdr *m, size_t len);
int sock_no_recvmsg(struct socket *sock, struct msghdr *m, size_t len, int flags);
int sock_no_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
ssize_t sock_no_sendpage(struct socket *sock, struct page *page, int offset, size_t size,
			 int flags);

/* Hooks of optional components for their socket ioctls. */
void brioctl_set(int (*hook)(struct net *net, unsigned int cmd, void __user *arg));
void vlan_ioctl_set(int (*hook)(struct net *net, void __user *arg));
void dlci_ioctl_set(int (*hook)(unsigned int cmd, void __user *arg));

/* The socket system calls. */
long sys_socket(int family, int type, int protocol);
long sys_socketpair(int family, int type, int protocol, int __user *usockvec);
long sys_bind(int fd, struct sockaddr __user *umyaddr, int addrlen);
long sys_connect(int fd, struct sockaddr __user *uservaddr, int addrlen);
long sys_listen(int fd, int backlog);
long sys_accept4(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen,
		 int flags);
long sys_accept(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen);
long sys_getsockname(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len);
long sys_getpeername(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len);
long sys_sendto(int fd, void __user *buff, size_t len, unsigned int flags,
		struct sockaddr __user *addr, int addr_len);
long sys_recvfrom(int fd, void __user *ubuf, size_t size, unsigned int flags,
		  struct sockaddr __user *addr, int __user *addr_len);
long sys_setsockopt(int fd, int level, int optname, char __user *optval, int optlen);
long sys_getsockopt(int fd, int level, int optname, char __user *optval, int __user *optlen);
long sys_shutdown(int fd, int how);
long sys_sendmsg(int fd, struct user_msghdr __user *msg, unsigned int flags);
long sys_recvmsg(int fd, struct user_msghdr __user *msg, unsigned int flags);
long sys_sendmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags);
long sys_recvmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
		  struct timespec __user *timeout);
int __sys_sendmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags);
int __sys_recvmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
		   struct timespec *timeout);
long __sys_sendmsg(int fd, struct user_msghdr __user *msg, unsigned int flags);
long __sys_recvmsg(int fd, struct user_msghdr __user *msg, unsigned int flags);
KOVRA_END_DECLS

#endif
