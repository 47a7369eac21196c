/* The security framework's services used outside it. */
#ifndef KOVRA_SECURITY_H
#define KOVRA_SECURITY_H

#include <kovra/types.h>
#include <kovra/kdev_t.h>
#include <kovra/cred.h>

#include <kovra/capability.h>

struct seq_file;
struct file;
struct kovra_binprm;
struct kern_ipc_perm;
struct msg_msg;
struct sembuf;
struct mm_struct;

struct cred;
struct user_namespace;
struct fown_struct;
struct task_struct;
struct rlimit;
struct dentry;
struct inode;
struct qstr;
struct super_block;
struct vm_area_struct;
struct path;
struct vfsmount;
struct task_struct;

struct task_struct;

struct siginfo;
struct task_struct;

struct sock;
struct request_sock;
struct flowi;
struct socket;
struct sockaddr;
struct msghdr;

KOVRA_BEGIN_DECLS
/* May the current task send sig (info) to p?  0 or a negative error. */
int security_task_kill(struct task_struct *p, struct siginfo *info, int sig, u32 secid);
/* The modules' verdict on tracing task in mode, and on being traced by
 * parent: 0 or a negative error. */
int security_ptrace_access_check(struct task_struct *task, unsigned int mode);
int security_ptrace_traceme(struct task_struct *parent);
struct timespec;
struct timezone;

/* The security level: above 0, boot-time firmware overrides are refused. */
int get_securelevel(void);
/* May the current task set the time (and the zone)?  0 or -EPERM. */
/* Whether the caller may perform this log system call action. */
int security_syslog(int type);
int security_settime64(const struct timespec *ts, const struct timezone *tz);

/* Told before an inode is attached to an entry. */
void security_d_instantiate(struct dentry *dentry, struct inode *inode);
/* 0, or an error when the inode must not be used. */
int security_inode_alloc(struct inode *inode);
void security_inode_free(struct inode *inode);
/* One attribute a security module wants on a new inode. */
struct xattr {
	const char *name;
	void *value;
	size_t value_len;
};
typedef int (*initxattrs)(struct inode *inode, const struct xattr *xattr_array, void *fs_data);
/* Asks the modules for a new inode's attributes and hands them (a list
 * ended by a null name) to initxattrs: 0, -EOPNOTSUPP when no module wants
 * any, or an error. */
int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 initxattrs initxattrs, void *fs_data);
/* The super block's security blob: 0 or -ENOMEM. */
int security_sb_alloc(struct super_block *sb);
void security_sb_free(struct super_block *sb);
/* The module's own mount options of sb for the mount tables. */
int security_sb_show_options(struct seq_file *m, struct super_block *sb);
/* Moves the modules' options from the mount data into copy. */
int security_sb_copy_data(char *orig, char *copy);
/* The modules' check of a new mount. */
int security_sb_kern_mount(struct super_block *sb, int flags, void *data);
int security_sb_mount(const char *dev_name, const struct path *path, const char *type,
		      unsigned long flags, void *data);
int security_sb_remount(struct super_block *sb, void *data);
int security_sb_umount(struct vfsmount *mnt, int flags);
int security_sb_pivotroot(const struct path *old_path, const struct path *new_path);
/* Addresses below this need the right to map low memory. */
extern unsigned long mmap_min_addr;
/* 0, or -EPERM for an address below mmap_min_addr the task may not map. */
int security_mmap_addr(unsigned long addr);
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
/* Charges pages to the commitment counter: 0, or -ENOMEM uncharged. */
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
/* The modules' check of new rights prot (reqprot as asked) for an area:
 * 0 or an error. */
int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot);
/* Records a mapped descriptor for the current audited system call. */
void __audit_mmap_fd(int fd, int flags);
/* The modules' say on an access to an inode (PERM_* mask): 0 or an error. */
int security_inode_permission(struct inode *inode, int mask);
/* The modules' answer whether a write must kill security privileges:
 * 1 yes, 0 no, or an error. */
int security_inode_need_killpriv(struct dentry *dentry);
/* The device control group's check of an access to a device inode. */
int __devcgroup_inode_permission(struct inode *inode, int mask);

/* The modules' say on name operations: 0 or the refusal. */
int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu);
int security_inode_readlink(struct dentry *dentry);
int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name);
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int security_inode_unlink(struct inode *dir, struct dentry *dentry);
int security_inode_rmdir(struct inode *dir, struct dentry *dentry);
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry,
			  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode,
			unsigned int dev);
int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode);
int security_path_rmdir(const struct path *dir, struct dentry *dentry);
int security_path_unlink(const struct path *dir, struct dentry *dentry);
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name);
int security_path_link(struct dentry *old_dentry, const struct path *new_dir,
		       struct dentry *new_dentry);
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry,
			 const struct path *new_dir, struct dentry *new_dentry, unsigned int flags);
/* The device control group's check of a new device node. */
int devcgroup_inode_mknod(int mode, dev_t dev);
/* An open file's security data: made with it, freed at its release. */
int security_file_alloc(struct file *file);
void security_file_free(struct file *file);
/* The modules' say on opening file with cred, and on truncating path. */
int security_file_open(struct file *file, const struct cred *cred);
/* The modules' say on an ioctl or fcntl command of file, their record of
 * who set the file's owner, and whether that owner may signal task. */
int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
/* May the caller take (or, with F_UNLCK, drop) a lock of type cmd on file. */
int security_file_lock(struct file *file, unsigned int cmd);
void security_file_set_fowner(struct file *file);
int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig);
int security_path_truncate(const struct path *path);
/* The modules' say on an I/O of file (PERM_READ or PERM_WRITE), on reading
 * attributes and link bodies, on statfs, and on the attribute calls. */
int security_file_permission(struct file *file, int mask);
int security_inode_getattr(const struct path *path);
int security_sb_statfs(struct dentry *dentry);
int security_quotactl(int cmds, int type, int id, struct super_block *sb);
int security_quota_on(struct dentry *dentry);
int security_path_chmod(const struct path *path, umode_t mode);
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid);
int security_path_chroot(const struct path *path);
/* The modules' say on an attribute change, and their removal of the
 * security privileges a write takes away. */
int security_inode_setattr(struct dentry *dentry, struct iattr *attr);
int security_inode_killpriv(struct dentry *dentry);
/* The modules' say on changing or reading a task's scheduling (policy,
 * priority, affinity) and on a nice change: 0 or the refusal. */
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);
/* The modules' say on moving a task's pages between nodes: 0 or the
 * refusal. */
int security_task_movememory(struct task_struct *p);
/* The same for reading or setting a task's I/O priority. */
int security_task_setioprio(struct task_struct *p, int ioprio);
int security_task_getioprio(struct task_struct *p);

/* Credentials: the modules' data is copied with them (0 or -ENOMEM),
 * blank in a new record, and freed with them. */
int security_prepare_creds(struct cred *new_, const struct cred *old, gfp_t gfp);
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp);
void security_cred_free(struct cred *cred);
/* The security id the credentials act as, and the one of a context text. */
int security_kernel_act_as(struct cred *new_, u32 secid);
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid);
/* Security labels of inodes whose file system keeps them itself: set one
 * from an attribute value, fetch the inode's context text (released with
 * security_release_secctx), hand a stored context back to the module. */
int security_inode_setsecurity(struct inode *inode, const char *name, const void *value,
			       size_t size, int flags);
int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen);
int security_inode_notifysecctx(struct inode *inode, void *ctx, u32 ctxlen);
void security_release_secctx(char *secdata, u32 seclen);
/* New files are created as the owner of the inode. */
int security_kernel_create_files_as(struct cred *new_, struct inode *inode);
/* The capability rules and modules: 0 when cred holds cap in ns. */
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap);
int security_capable_noaudit(const struct cred *cred, struct user_namespace *ns, int cap);
/* The capability rules: a task's three sets; a capset change checked and
 * stored in new_ (0 or -EPERM); the sets adjusted after a user id change
 * (flags LSM_SETID_*). */
int security_capget(struct task_struct *target, kernel_cap_t *effective,
		    kernel_cap_t *inheritable, kernel_cap_t *permitted);
int security_capset(struct cred *new_, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
#define LSM_SETID_ID	1
#define LSM_SETID_RE	2
#define LSM_SETID_RES	4
#define LSM_SETID_FS	8
int security_task_fix_setuid(struct cred *new_, const struct cred *old, int flags);
/* The modules' say on process-group and session calls. */
int security_task_setpgid(struct task_struct *p, int pgid);
int security_task_getpgid(struct task_struct *p);
int security_task_getsid(struct task_struct *p);
/* Exec: a check before the handlers, the new credentials computed into
 * bprm->cred, notices around their commit and the secure-mode answer. */
int security_bprm_check(struct kovra_binprm *bprm);
int security_bprm_set_creds(struct kovra_binprm *bprm);
void security_bprm_committing_creds(struct kovra_binprm *bprm);
void security_bprm_committed_creds(struct kovra_binprm *bprm);
int security_bprm_secureexec(struct kovra_binprm *bprm);
/* Whole-file reads (kernel_read_file): before and after the read. */
int security_kernel_read_file(struct file *file, int id);
int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, int id);
/* The modules' say on a request to load the named module. */
int security_kernel_module_request(char *kmod_name);
/* The modules' say on a new resource limit. */
int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim);
/* Labels a per-process /proc inode from the task it describes. */
void security_task_to_inode(struct task_struct *p, struct inode *inode);
/* The modules' own prctl options (the capability ones among them): their
 * result, or -ENOSYS when no module knows the option. */
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
			unsigned long arg5);
/* System V IPC: the modules' record of an object or message, and their
 * say on each access (0 or an error). */
int security_ipc_permission(struct kern_ipc_perm *ipcp, short flag);
int security_msg_msg_alloc(struct msg_msg *msg);
void security_msg_msg_free(struct msg_msg *msg);
int security_msg_queue_alloc(struct kern_ipc_perm *msq);
void security_msg_queue_free(struct kern_ipc_perm *msq);
int security_msg_queue_associate(struct kern_ipc_perm *msq, int msqflg);
int security_msg_queue_msgctl(struct kern_ipc_perm *msq, int cmd);
int security_msg_queue_msgsnd(struct kern_ipc_perm *msq, struct msg_msg *msg, int msqflg);
int security_msg_queue_msgrcv(struct kern_ipc_perm *msq, struct msg_msg *msg,
			      struct task_struct *target, long type, int mode);
int security_sem_alloc(struct kern_ipc_perm *sma);
void security_sem_free(struct kern_ipc_perm *sma);
int security_sem_associate(struct kern_ipc_perm *sma, int semflg);
int security_sem_semctl(struct kern_ipc_perm *sma, int cmd);
int security_sem_semop(struct kern_ipc_perm *sma, struct sembuf *sops, unsigned nsops, int alter);
int security_shm_alloc(struct kern_ipc_perm *shp);
void security_shm_free(struct kern_ipc_perm *shp);
int security_shm_associate(struct kern_ipc_perm *shp, int shmflg);
int security_shm_shmctl(struct kern_ipc_perm *shp, int cmd);
int security_shm_shmat(struct kern_ipc_perm *shp, char __user *shmaddr, int shmflg);
/* A socket's security state: made with it, copied to a clone, freed
 * with it. */
int security_sk_alloc(struct sock *sk, int family, gfp_t priority);
void security_sk_free(struct sock *sk);
void security_sk_clone(const struct sock *sk, struct sock *newsk);
/* An active open completed: a module may label the connection. */
void security_inet_conn_established(struct sock *sk, struct sk_buff *skb);
/* A child made from a connection request takes the request's label. */
void security_inet_csk_clone(struct sock *newsk, const struct request_sock *req);
/* Labels the routing flow of a connection request's reply. */
void security_req_classify_flow(const struct request_sock *req, struct flowi *fl);
/* Checks of the socket calls: 0 allows. */
int security_socket_create(int family, int type, int protocol, int kern);
int security_socket_post_create(struct socket *sock, int family, int type, int protocol,
				int kern);
int security_socket_bind(struct socket *sock, struct sockaddr *address, int addrlen);
int security_socket_connect(struct socket *sock, struct sockaddr *address, int addrlen);
int security_socket_listen(struct socket *sock, int backlog);
int security_socket_accept(struct socket *sock, struct socket *newsock);
int security_socket_sendmsg(struct socket *sock, struct msghdr *msg, int size);
int security_socket_recvmsg(struct socket *sock, struct msghdr *msg, int size, int flags);
int security_socket_getsockname(struct socket *sock);
int security_socket_getpeername(struct socket *sock);
int security_socket_getsockopt(struct socket *sock, int level, int optname);
int security_socket_setsockopt(struct socket *sock, int level, int optname);
int security_socket_shutdown(struct socket *sock, int how);
/* Whether the receiver may be handed file by descriptor passing. */
int security_file_receive(struct file *file);
/* The module's id of the socket, for the credentials of a send. */
void security_sk_getsecid(struct sock *sk, u32 *secid);
/* May sk send the netlink message skb?  0 or the refusal. */
int security_netlink_send(struct sock *sk, struct sk_buff *skb);
/* The peer's security context for SO_PEERSEC: the module writes the value
 * and its length itself. */
int security_socket_getpeersec_stream(struct socket *sock, char __user *optval,
				      int __user *optlen, unsigned int len);
/* Local sockets: whether sock may connect to the listener other through
 * the server-side newsk, and whether sock may send to other. */
int security_unix_stream_connect(struct sock *sock, struct sock *other, struct sock *newsk);
int security_unix_may_send(struct socket *sock, struct socket *other);
/* The context text of secid (released with security_release_secctx). */
int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen);
/* The list of the module's attribute names on inode: its length, or
 * -ERANGE when buffer (of size) is too small. */
int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size);
/* Extended attributes: whether a change or read may go ahead (0 or an
 * error), news of a stored value, and a module's own attribute: its
 * length (a copy in *buffer when alloc is set) or -EOPNOTSUPP. */
int security_inode_setxattr(struct dentry *dentry, const char *name, const void *value,
			    size_t size, int flags);
void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value,
				  size_t size, int flags);
int security_inode_getxattr(struct dentry *dentry, const char *name);
int security_inode_listxattr(struct dentry *dentry);
int security_inode_removexattr(struct dentry *dentry, const char *name);
int security_inode_getsecurity(struct inode *inode, const char *name, void **buffer, bool alloc);
KOVRA_END_DECLS

#endif
