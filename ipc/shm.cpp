/* System V shared-memory segments.
 *
 * A segment is a shared-memory file registered in the namespace.  Each
 * attachment maps a private wrapper file over the same page cache, whose
 * mapping callbacks count attachments; a segment removed while attached
 * lives on (key 0, SHM_DEST) until its last detach.  With
 * kernel.shm_rmid_forced segments also die with their creator. */
#include "util.h"
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/ipc_syscalls.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/security.h>
#include <kovra/shm.h>
#include <kovra/shmem_fs.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/ipc.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/resource.h>

static_assert(sizeof(struct shmid64_ds) == 112 && offsetof(struct shmid64_ds, shm_segsz) == 48 &&
	      offsetof(struct shmid64_ds, shm_cpid) == 80 &&
	      offsetof(struct shmid64_ds, shm_nattch) == 88);
static_assert(sizeof(struct shminfo64) == 72);
static_assert(sizeof(struct shm_info) == 48 && offsetof(struct shm_info, shm_tot) == 8);

KOVRA_BEGIN_DECLS

struct shmid_kernel {
	struct kern_ipc_perm shm_perm;
	struct file *shm_file;
	unsigned long shm_nattch;
	unsigned long shm_segsz;
	time64_t shm_atim;
	time64_t shm_dtim;
	time64_t shm_ctim;
	int shm_cprid;
	int shm_lprid;
	struct user_struct *mlock_user;
	struct task_struct *shm_creator;	/* null once it exited */
	struct list_head shm_clist;		/* in the creator's list */
};
static_assert(offsetof(struct shmid_kernel, shm_perm) == 0);

/* The private data of an attachment's wrapper file. */
struct shm_file_data {
	int id;
	struct ipc_namespace *ns;
	struct file *file;
	const struct vm_operations_struct *vm_ops;
};

#define shm_file_data(file) ((struct shm_file_data *)(file)->private_data)

#define SHMMNI 4096
#define SHMMAX (0xFFFFFFFFFFFFFFFFUL - (1UL << 24))
#define SHMALL (0xFFFFFFFFFFFFFFFFUL - (1UL << 24))
#define SHMMIN 1

void shm_init_ns(struct ipc_namespace *ns)
{
	ns->shm_ctlmax = SHMMAX;
	ns->shm_ctlall = SHMALL;
	ns->shm_ctlmni = SHMMNI;
	ns->shm_rmid_forced = 0;
	ns->shm_tot = 0;
	ipc_init_ids(&shm_ids(ns));
}

static struct shmid_kernel *shm_obtain_object(struct ipc_namespace *ns, int id)
{
	return ipc_object<struct shmid_kernel>(ipc_obtain_object_idr(&shm_ids(ns), id));
}

static struct shmid_kernel *shm_obtain_object_check(struct ipc_namespace *ns, int id)
{
	return ipc_object<struct shmid_kernel>(ipc_obtain_object_check(&shm_ids(ns), id));
}

/* Locks the segment of slot id mod 32768 inside an RCU read section. */
static struct shmid_kernel *shm_lock(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *ipcp = ipc_lock(&shm_ids(ns), id);

	if (IS_ERR(ipcp))
		return (struct shmid_kernel *)ipcp;
	return container_of(ipcp, struct shmid_kernel, shm_perm);
}

static void shm_rcu_free(struct rcu_head *head)
{
	struct shmid_kernel *shp = (struct shmid_kernel *)ipc_rcu_to_object(head);

	security_shm_free(&shp->shm_perm);
	ipc_rcu_free(head);
}

static unsigned long shm_pages(unsigned long size)
{
	return (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
}

/* Entered locked with the writer rwsem held; unlocks. */
static void shm_destroy(struct ipc_namespace *ns, struct shmid_kernel *shp)
	__no_thread_safety_analysis
{
	struct file *shm_file = shp->shm_file;

	shp->shm_file = nullptr;
	ns->shm_tot -= shm_pages(shp->shm_segsz);
	list_del(&shp->shm_clist);
	ipc_rmid(&shm_ids(ns), &shp->shm_perm);
	ipc_unlock(&shp->shm_perm);

	if (!is_file_hugepages(shm_file))
		shmem_lock(shm_file, 0, shp->mlock_user);
	else if (shp->mlock_user)
		user_shm_unlock(i_size_read(file_inode(shm_file)), shp->mlock_user);
	fput(shm_file);
	ipc_rcu_putref(shp, shm_rcu_free);
}

static bool shm_may_destroy(struct ipc_namespace *ns, struct shmid_kernel *shp)
{
	return shp->shm_nattch == 0 && (ns->shm_rmid_forced || (shp->shm_perm.mode & SHM_DEST));
}

/* IPC_RMID and namespace teardown; entered locked. */
static void do_shm_rmid(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
	__no_thread_safety_analysis
{
	struct shmid_kernel *shp = container_of(ipcp, struct shmid_kernel, shm_perm);

	if (shp->shm_nattch) {
		shp->shm_perm.mode |= SHM_DEST;
		/* The key may be used again at once. */
		shp->shm_perm.key = IPC_PRIVATE;
		ipc_unlock(&shp->shm_perm);
	} else {
		shm_destroy(ns, shp);
	}
}

void shm_exit_ns(struct ipc_namespace *ns)
{
	free_ipcs(ns, &shm_ids(ns), do_shm_rmid);
	idr_destroy(&ns->ids[IPC_SHM_IDS].ipcs_idr);
}

void shm_destroy_orphaned(struct ipc_namespace *ns) __no_thread_safety_analysis
{
	down_write(&shm_ids(ns).rwsem);
	if (shm_ids(ns).in_use) {
		struct kern_ipc_perm *ipcp;
		int id;

		for (id = 0; (ipcp = (struct kern_ipc_perm *)idr_get_next(&shm_ids(ns).ipcs_idr, &id)); id++) {
			struct shmid_kernel *shp = container_of(ipcp, struct shmid_kernel, shm_perm);

			if (shp->shm_creator || !shm_may_destroy(ns, shp))
				continue;
			rcu_read_lock();
			ipc_lock_object(&shp->shm_perm);
			shm_destroy(ns, shp);
		}
	}
	up_write(&shm_ids(ns).rwsem);
}

void exit_shm(struct task_struct *task) __no_thread_safety_analysis
{
	struct ipc_namespace *ns = task->nsproxy->ipc_ns;
	struct shmid_kernel *shp, *n;

	if (list_empty(&task->sysvshm.shm_clist))
		return;

	if (!ns->shm_rmid_forced) {
		down_read(&shm_ids(ns).rwsem);
		list_for_each_entry(shp, &task->sysvshm.shm_clist, shm_clist)
			shp->shm_creator = nullptr;
		/* The segments stay; only this task's list goes. */
		list_del_init(&task->sysvshm.shm_clist);
		up_read(&shm_ids(ns).rwsem);
		return;
	}

	down_write(&shm_ids(ns).rwsem);
	list_for_each_entry_safe(shp, n, &task->sysvshm.shm_clist, shm_clist) {
		shp->shm_creator = nullptr;
		if (shm_may_destroy(ns, shp)) {
			rcu_read_lock();
			ipc_lock_object(&shp->shm_perm);
			shm_destroy(ns, shp);
		}
	}
	list_del_init(&task->sysvshm.shm_clist);
	up_write(&shm_ids(ns).rwsem);
}

/* ------------------------------------------------------------------
 * Mapping callbacks
 */

static int __shm_open(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	struct shm_file_data *sfd = shm_file_data(file);
	struct shmid_kernel *shp;

	shp = shm_lock(sfd->ns, sfd->id);
	if (IS_ERR(shp))
		return (int)PTR_ERR(shp);
	shp->shm_atim = ktime_get_real_seconds();
	shp->shm_lprid = task_tgid_vnr(current);
	shp->shm_nattch++;
	ipc_unlock(&shp->shm_perm);
	return 0;
}

/* A mapping copied by fork or split. */
static void shm_open(struct vm_area_struct *vma)
{
	int err = __shm_open(vma);

	WARN_ON_ONCE(err);
}

/* A mapping removed. */
static void shm_close(struct vm_area_struct *vma) __no_thread_safety_analysis
{
	struct file *file = vma->vm_file;
	struct shm_file_data *sfd = shm_file_data(file);
	struct ipc_namespace *ns = sfd->ns;
	struct shmid_kernel *shp;

	down_write(&shm_ids(ns).rwsem);
	shp = shm_lock(ns, sfd->id);
	if (WARN_ON_ONCE(IS_ERR(shp)))
		goto done;
	shp->shm_lprid = task_tgid_vnr(current);
	shp->shm_dtim = ktime_get_real_seconds();
	shp->shm_nattch--;
	if (shm_may_destroy(ns, shp))
		shm_destroy(ns, shp);
	else
		ipc_unlock(&shp->shm_perm);
done:
	up_write(&shm_ids(ns).rwsem);
}

static int shm_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);

	return sfd->vm_ops->fault(vma, vmf);
}

static int shm_set_policy(struct vm_area_struct *vma, struct mempolicy *new_)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);

	if (sfd->vm_ops->set_policy)
		return sfd->vm_ops->set_policy(vma, new_);
	return 0;
}

static struct mempolicy *shm_get_policy(struct vm_area_struct *vma, unsigned long addr)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);

	if (sfd->vm_ops->get_policy)
		return sfd->vm_ops->get_policy(vma, addr);
	return vma->vm_policy;
}

static const struct vm_operations_struct shm_vm_ops = {
	.open = shm_open,
	.close = shm_close,
	.fault = shm_fault,
	.set_policy = shm_set_policy,
	.get_policy = shm_get_policy,
};

static int shm_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct shm_file_data *sfd = shm_file_data(file);
	int ret;

	ret = __shm_open(vma);
	if (ret)
		return ret;
	ret = sfd->file->f_op->mmap(sfd->file, vma);
	if (ret) {
		shm_close(vma);
		return ret;
	}
	sfd->vm_ops = vma->vm_ops;
	WARN_ON_ONCE(!sfd->vm_ops->fault);
	vma->vm_ops = &shm_vm_ops;
	return 0;
}

static int shm_release(struct inode *ino, struct file *file)
{
	struct shm_file_data *sfd = shm_file_data(file);

	put_ipc_ns(sfd->ns);
	kfree(sfd);
	return 0;
}

static int shm_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct shm_file_data *sfd = shm_file_data(file);

	if (!sfd->file->f_op->fsync)
		return -EINVAL;
	return sfd->file->f_op->fsync(sfd->file, start, end, datasync);
}

static long shm_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct shm_file_data *sfd = shm_file_data(file);

	if (!sfd->file->f_op->fallocate)
		return -EOPNOTSUPP;
	return sfd->file->f_op->fallocate(sfd->file, mode, offset, len);
}

static unsigned long shm_get_unmapped_area(struct file *file, unsigned long addr,
					   unsigned long len, unsigned long pgoff,
					   unsigned long flags)
{
	struct shm_file_data *sfd = shm_file_data(file);

	return sfd->file->f_op->get_unmapped_area(sfd->file, addr, len, pgoff, flags);
}

static const struct file_operations shm_file_operations = {
	.llseek = noop_llseek,
	.mmap = shm_mmap,
	.release = shm_release,
	.fsync = shm_fsync,
	.get_unmapped_area = shm_get_unmapped_area,
	.fallocate = shm_fallocate,
};

static const struct file_operations shm_file_operations_huge = {
	.llseek = noop_llseek,
	.mmap = shm_mmap,
	.release = shm_release,
	.fsync = shm_fsync,
	.get_unmapped_area = shm_get_unmapped_area,
};

bool is_file_shm_hugepages(struct file *file)
{
	return file->f_op == &shm_file_operations_huge;
}


/* ------------------------------------------------------------------
 * shmget
 */

static int newseg(struct ipc_namespace *ns, struct ipc_params *params)
	__no_thread_safety_analysis
{
	s32 key = params->key;
	int shmflg = params->flg;
	size_t size = params->u.size;
	size_t numpages = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	struct shmid_kernel *shp;
	struct file *file;
	char name[13];
	int error, id;

	if (size < SHMMIN || size > ns->shm_ctlmax)
		return -EINVAL;
	if (numpages << PAGE_SHIFT < size)
		return -ENOSPC;
	if (ns->shm_tot + numpages < ns->shm_tot || ns->shm_tot + numpages > ns->shm_ctlall)
		return -ENOSPC;

	shp = (struct shmid_kernel *)ipc_rcu_alloc(sizeof(*shp));
	if (!shp)
		return -ENOMEM;
	memset(shp, 0, sizeof(*shp));
	shp->shm_perm.key = key;
	shp->shm_perm.mode = (umode_t)(shmflg & 0777);
	shp->mlock_user = nullptr;
	shp->shm_perm.security = nullptr;
	error = security_shm_alloc(&shp->shm_perm);
	if (error) {
		ipc_rcu_putref(shp, ipc_rcu_free);
		return error;
	}

	snprintf(name, sizeof(name), "SYSV%08x", key);
	if (shmflg & SHM_HUGETLB) {
		int log = (shmflg >> SHM_HUGE_SHIFT) & 0x3f;
		struct hstate *hs = hstate_sizelog(log);
		size_t hugesize;

		if (!hs) {
			error = -EINVAL;
			goto no_file;
		}
		hugesize = (size + huge_page_size(hs) - 1) & ~(huge_page_size(hs) - 1);
		file = hugetlb_file_setup(name, hugesize,
					  (shmflg & SHM_NORESERVE) ? VM_NORESERVE : 0,
					  &shp->mlock_user, HUGETLB_SHMFS_INODE, log);
	} else {
		unsigned long acctflag = 0;

		if ((shmflg & SHM_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
			acctflag = VM_NORESERVE;
		file = shmem_kernel_file_setup(name, (loff_t)size, acctflag);
	}
	error = (int)PTR_ERR(file);
	if (IS_ERR(file))
		goto no_file;

	shp->shm_cprid = task_tgid_vnr(current);
	shp->shm_lprid = 0;
	shp->shm_atim = shp->shm_dtim = 0;
	shp->shm_ctim = ktime_get_real_seconds();
	shp->shm_segsz = size;
	shp->shm_nattch = 0;
	shp->shm_file = file;
	shp->shm_creator = current;

	id = ipc_addid(&shm_ids(ns), &shp->shm_perm, ns->shm_ctlmni);
	if (id < 0) {
		error = id;
		if (is_file_hugepages(file) && shp->mlock_user)
			user_shm_unlock(size, shp->mlock_user);
		fput(file);
		goto no_file;
	}

	list_add(&shp->shm_clist, &current->sysvshm.shm_clist);
	/* Shown as the inode number of the mapping in the maps listing. */
	file_inode(file)->i_ino = (unsigned long)shp->shm_perm.id;
	ns->shm_tot += numpages;
	error = shp->shm_perm.id;
	ipc_unlock(&shp->shm_perm);
	return error;

no_file:
	ipc_rcu_putref(shp, shm_rcu_free);
	return error;
}

static int shm_security(struct kern_ipc_perm *ipcp, int shmflg)
{
	return security_shm_associate(ipcp, shmflg);
}

static int shm_more_checks(struct kern_ipc_perm *ipcp, struct ipc_params *params)
{
	struct shmid_kernel *shp = container_of(ipcp, struct shmid_kernel, shm_perm);

	if (shp->shm_segsz < params->u.size)
		return -EINVAL;
	return 0;
}

long sys_shmget(s32 key, size_t size, int shmflg)
{
	static const struct ipc_ops shm_ops = {
		.getnew = newseg,
		.associate = shm_security,
		.more_checks = shm_more_checks,
	};
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	struct ipc_params shm_params;

	shm_params.key = key;
	shm_params.flg = shmflg;
	shm_params.u.size = size;
	return ipcget(ns, &shm_ids(ns), &shm_ops, &shm_params);
}

/* ------------------------------------------------------------------
 * shmat and shmdt
 */

long do_shmat(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr,
	      unsigned long shmlba) __no_thread_safety_analysis
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	unsigned long addr = (unsigned long)shmaddr;
	unsigned long flags, prot, size, populate = 0;
	struct shm_file_data *sfd;
	struct shmid_kernel *shp;
	struct file *file;
	struct path path;
	fmode_t f_mode;
	int acc_mode, err;

	err = -EINVAL;
	if (shmid < 0)
		goto out;
	if (addr) {
		if (addr & (shmlba - 1)) {
			if ((shmflg & SHM_RND) && addr >= shmlba)
				addr &= ~(shmlba - 1);
			else if (addr & ~PAGE_MASK)
				goto out;
		}
		flags = MAP_SHARED | MAP_FIXED;
	} else {
		if (shmflg & SHM_REMAP)
			goto out;
		flags = MAP_SHARED;
	}

	if (shmflg & SHM_RDONLY) {
		prot = PROT_READ;
		acc_mode = 0444;
		f_mode = FMODE_READ;
	} else {
		prot = PROT_READ | PROT_WRITE;
		acc_mode = 0666;
		f_mode = FMODE_READ | FMODE_WRITE;
	}
	if (shmflg & SHM_EXEC) {
		prot |= PROT_EXEC;
		acc_mode |= 0111;
	}

	rcu_read_lock();
	shp = shm_obtain_object_check(ns, shmid);
	if (IS_ERR(shp)) {
		err = (int)PTR_ERR(shp);
		goto out_unlock;
	}
	err = -EACCES;
	if (ipcperms(ns, &shp->shm_perm, (short)acc_mode))
		goto out_unlock;
	err = security_shm_shmat(&shp->shm_perm, shmaddr, shmflg);
	if (err)
		goto out_unlock;
	ipc_lock_object(&shp->shm_perm);
	if (!ipc_valid_object(&shp->shm_perm)) {
		ipc_unlock_object(&shp->shm_perm);
		err = -EIDRM;
		goto out_unlock;
	}
	path = shp->shm_file->f_path;
	path_get(&path);
	shp->shm_nattch++;
	size = (unsigned long)i_size_read(d_inode(path.dentry));
	ipc_unlock_object(&shp->shm_perm);
	rcu_read_unlock();

	err = -ENOMEM;
	sfd = (struct shm_file_data *)kzalloc(sizeof(*sfd), GFP_KERNEL);
	if (!sfd) {
		path_put(&path);
		goto out_nattch;
	}
	file = alloc_file(&path, f_mode,
			  is_file_hugepages(shp->shm_file) ? &shm_file_operations_huge
							   : &shm_file_operations);
	err = (int)PTR_ERR(file);
	if (IS_ERR(file)) {
		kfree(sfd);
		path_put(&path);
		goto out_nattch;
	}
	file->private_data = sfd;
	file->f_mapping = shp->shm_file->f_mapping;
	sfd->id = shp->shm_perm.id;
	sfd->ns = get_ipc_ns(ns);
	sfd->file = shp->shm_file;
	sfd->vm_ops = nullptr;

	err = security_mmap_file(file, prot, flags);
	if (err)
		goto out_fput;

	if (down_write_killable(&current->mm->mmap_sem)) {
		err = -EINTR;
		goto out_fput;
	}
	if (addr && !(shmflg & SHM_REMAP)) {
		err = -EINVAL;
		if (addr + size < addr)
			goto invalid;
		if (find_vma_intersection(current->mm, addr, addr + size))
			goto invalid;
	}
	addr = do_mmap(file, addr, size, prot, flags, 0, 0, &populate);
	*raddr = addr;
	err = 0;
	if (IS_ERR_VALUE(addr))
		err = (int)(long)addr;
invalid:
	up_write(&current->mm->mmap_sem);
	if (populate)
		mm_populate(addr, populate);

out_fput:
	fput(file);

out_nattch:
	down_write(&shm_ids(ns).rwsem);
	shp = shm_lock(ns, shmid);
	shp->shm_nattch--;
	if (shm_may_destroy(ns, shp))
		shm_destroy(ns, shp);
	else
		ipc_unlock(&shp->shm_perm);
	up_write(&shm_ids(ns).rwsem);
	return err;

out_unlock:
	rcu_read_unlock();
out:
	return err;
}

long sys_shmat(int shmid, char __user *shmaddr, int shmflg)
{
	unsigned long ret;
	long err;

	err = do_shmat(shmid, shmaddr, shmflg, &ret, SHMLBA);
	if (err)
		return err;
	return (long)ret;
}

long sys_shmdt(char __user *shmaddr) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *next;
	unsigned long addr = (unsigned long)shmaddr;
	int retval = -EINVAL;
	loff_t size = 0;
	struct file *file;

	if (addr & ~PAGE_MASK)
		return retval;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	/* The first mapping of the segment starting at addr, then every
	 * following piece of it (a split leaves several). */
	vma = find_vma(mm, addr);
	while (vma) {
		next = vma->vm_next;
		if (vma->vm_ops == &shm_vm_ops &&
		    (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff) {
			file = vma->vm_file;
			size = i_size_read(file_inode(vma->vm_file));
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
			retval = 0;
			vma = next;
			break;
		}
		vma = next;
	}

	size = (loff_t)PAGE_ALIGN((unsigned long)size);
	while (vma && (loff_t)(vma->vm_end - addr) <= size) {
		next = vma->vm_next;
		if (vma->vm_ops == &shm_vm_ops &&
		    (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff &&
		    vma->vm_file == file)
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
		vma = next;
	}

	up_write(&mm->mmap_sem);
	return retval;
}

/* ------------------------------------------------------------------
 * shmctl
 */

static unsigned long shm_file_cached(struct inode *inode) __no_thread_safety_analysis
{
	return READ_ONCE(inode->i_mapping->nrpages);
}

/* Resident and swapped pages of every segment. */
static void shm_get_stat(struct ipc_namespace *ns, unsigned long *rss, unsigned long *swp)
	__no_thread_safety_analysis
{
	struct kern_ipc_perm *ipcp;
	int id;

	*rss = 0;
	*swp = 0;
	for (id = 0; (ipcp = (struct kern_ipc_perm *)idr_get_next(&shm_ids(ns).ipcs_idr, &id)); id++) {
		struct shmid_kernel *shp = container_of(ipcp, struct shmid_kernel, shm_perm);
		struct inode *inode = file_inode(shp->shm_file);

		if (is_file_hugepages(shp->shm_file)) {
			*rss += (huge_page_size(hstate_file(shp->shm_file)) >> PAGE_SHIFT) *
				shm_file_cached(inode);
		} else {
			struct shmem_inode_info *info = SHMEM_I(inode);

			spin_lock_irq(&info->lock);
			*rss += shm_file_cached(inode);
			*swp += info->swapped;
			spin_unlock_irq(&info->lock);
		}
	}
}

static int shmctl_nolock(struct ipc_namespace *ns, int shmid, int cmd, void __user *buf)
{
	struct shmid_kernel *shp;
	int err;

	switch (cmd) {
	case IPC_INFO: {
		struct shminfo64 shminfo;

		err = security_shm_shmctl(nullptr, cmd);
		if (err)
			return err;
		memset(&shminfo, 0, sizeof(shminfo));
		shminfo.shmmni = shminfo.shmseg = (unsigned long)ns->shm_ctlmni;
		shminfo.shmmax = ns->shm_ctlmax;
		shminfo.shmall = ns->shm_ctlall;
		shminfo.shmmin = SHMMIN;
		if (copy_to_user(buf, &shminfo, sizeof(shminfo)))
			return -EFAULT;
		down_read(&shm_ids(ns).rwsem);
		err = ipc_get_maxid(&shm_ids(ns));
		up_read(&shm_ids(ns).rwsem);
		return err < 0 ? 0 : err;
	}
	case SHM_INFO: {
		struct shm_info shm_info;

		err = security_shm_shmctl(nullptr, cmd);
		if (err)
			return err;
		memset(&shm_info, 0, sizeof(shm_info));
		down_read(&shm_ids(ns).rwsem);
		shm_info.used_ids = shm_ids(ns).in_use;
		shm_get_stat(ns, &shm_info.shm_rss, &shm_info.shm_swp);
		shm_info.shm_tot = ns->shm_tot;
		err = ipc_get_maxid(&shm_ids(ns));
		up_read(&shm_ids(ns).rwsem);
		if (copy_to_user(buf, &shm_info, sizeof(shm_info)))
			return -EFAULT;
		return err < 0 ? 0 : err;
	}
	case SHM_STAT:
	case IPC_STAT: {
		struct shmid64_ds tbuf;
		int result = 0;

		memset(&tbuf, 0, sizeof(tbuf));
		rcu_read_lock();
		/* By index for SHM_STAT, by full id otherwise. */
		shp = cmd == SHM_STAT ? shm_obtain_object(ns, shmid) :
		                        shm_obtain_object_check(ns, shmid);
		if (IS_ERR(shp)) {
			err = (int)PTR_ERR(shp);
			goto out_unlock;
		}
		if (cmd == SHM_STAT)
			result = shp->shm_perm.id;
		err = -EACCES;
		if (ipcperms(ns, &shp->shm_perm, 0444))
			goto out_unlock;
		err = security_shm_shmctl(&shp->shm_perm, cmd);
		if (err)
			goto out_unlock;
		kernel_to_ipc64_perm(&shp->shm_perm, &tbuf.shm_perm);
		tbuf.shm_segsz = shp->shm_segsz;
		tbuf.shm_atime = shp->shm_atim;
		tbuf.shm_dtime = shp->shm_dtim;
		tbuf.shm_ctime = shp->shm_ctim;
		tbuf.shm_cpid = shp->shm_cprid;
		tbuf.shm_lpid = shp->shm_lprid;
		tbuf.shm_nattch = shp->shm_nattch;
		rcu_read_unlock();
		if (copy_to_user(buf, &tbuf, sizeof(tbuf)))
			return -EFAULT;
		return result;
	}
	default:
		return -EINVAL;
	}

out_unlock:
	rcu_read_unlock();
	return err;
}

static int shmctl_down(struct ipc_namespace *ns, int shmid, int cmd,
		       struct shmid64_ds __user *buf) __no_thread_safety_analysis
{
	struct shmid64_ds shmid64 = {};
	struct kern_ipc_perm *ipcp;
	struct shmid_kernel *shp;
	int err;

	if (cmd == IPC_SET && copy_from_user(&shmid64, buf, sizeof(shmid64)))
		return -EFAULT;

	down_write(&shm_ids(ns).rwsem);
	rcu_read_lock();
	ipcp = ipcctl_pre_down_nolock(ns, &shm_ids(ns), shmid, cmd, &shmid64.shm_perm, 0);
	if (IS_ERR(ipcp)) {
		err = (int)PTR_ERR(ipcp);
		goto out_unlock1;
	}
	shp = container_of(ipcp, struct shmid_kernel, shm_perm);
	err = security_shm_shmctl(&shp->shm_perm, cmd);
	if (err)
		goto out_unlock1;

	switch (cmd) {
	case IPC_RMID:
		ipc_lock_object(&shp->shm_perm);
		do_shm_rmid(ns, ipcp);	/* unlocks and leaves RCU */
		goto out_up;
	case IPC_SET:
		ipc_lock_object(&shp->shm_perm);
		err = ipc_update_perm(&shmid64.shm_perm, ipcp);
		if (!err)
			shp->shm_ctim = ktime_get_real_seconds();
		ipc_unlock_object(&shp->shm_perm);
		break;
	default:
		err = -EINVAL;
	}

out_unlock1:
	rcu_read_unlock();
out_up:
	up_write(&shm_ids(ns).rwsem);
	return err;
}

static int shmctl_lock(struct ipc_namespace *ns, int shmid, int cmd)
	__no_thread_safety_analysis
{
	struct shmid_kernel *shp;
	struct file *shm_file;
	int err;

	rcu_read_lock();
	shp = shm_obtain_object_check(ns, shmid);
	if (IS_ERR(shp)) {
		err = (int)PTR_ERR(shp);
		goto out_unlock1;
	}
	if (!audit_dummy_context())
		__audit_ipc_obj(&shp->shm_perm);
	err = security_shm_shmctl(&shp->shm_perm, cmd);
	if (err)
		goto out_unlock1;

	ipc_lock_object(&shp->shm_perm);
	if (!ipc_valid_object(&shp->shm_perm)) {
		err = -EIDRM;
		goto out_unlock0;
	}
	if (!ns_capable(ns->user_ns, CAP_IPC_LOCK)) {
		kuid_t euid = current_euid();

		if (euid.val != shp->shm_perm.uid.val && euid.val != shp->shm_perm.cuid.val) {
			err = -EPERM;
			goto out_unlock0;
		}
		if (cmd == SHM_LOCK && !rlimit(RLIMIT_MEMLOCK)) {
			err = -EPERM;
			goto out_unlock0;
		}
	}

	shm_file = shp->shm_file;
	err = 0;
	if (is_file_hugepages(shm_file))
		goto out_unlock0;

	if (cmd == SHM_LOCK) {
		struct user_struct *user = current_cred()->user;

		err = shmem_lock(shm_file, 1, user);
		if (!err && !(shp->shm_perm.mode & SHM_LOCKED)) {
			shp->shm_perm.mode |= SHM_LOCKED;
			shp->mlock_user = user;
		}
		goto out_unlock0;
	}

	/* SHM_UNLOCK */
	if (!(shp->shm_perm.mode & SHM_LOCKED))
		goto out_unlock0;
	shmem_lock(shm_file, 0, shp->mlock_user);
	shp->shm_perm.mode &= (umode_t)~SHM_LOCKED;
	shp->mlock_user = nullptr;
	get_file(shm_file);
	ipc_unlock_object(&shp->shm_perm);
	rcu_read_unlock();
	shmem_unlock_mapping(shm_file->f_mapping);
	fput(shm_file);
	return err;

out_unlock0:
	ipc_unlock_object(&shp->shm_perm);
out_unlock1:
	rcu_read_unlock();
	return err;
}

long sys_shmctl(int shmid, int cmd, struct shmid64_ds __user *buf)
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;

	if (cmd < 0 || shmid < 0)
		return -EINVAL;
	switch (cmd) {
	case IPC_INFO:
	case SHM_INFO:
	case SHM_STAT:
	case IPC_STAT:
		return shmctl_nolock(ns, shmid, cmd, buf);
	case SHM_LOCK:
	case SHM_UNLOCK:
		return shmctl_lock(ns, shmid, cmd);
	case IPC_RMID:
	case IPC_SET:
		return shmctl_down(ns, shmid, cmd, buf);
	default:
		return -EINVAL;
	}
}

/* ------------------------------------------------------------------
 * /proc/sysvipc/shm
 */

static int sysvipc_shm_proc_show(struct seq_file *s, void *it)
{
	struct user_namespace *user_ns = seq_user_ns(s);
	struct kern_ipc_perm *ipcp = (struct kern_ipc_perm *)it;
	struct shmid_kernel *shp = container_of(ipcp, struct shmid_kernel, shm_perm);
	unsigned long rss = 0, swp = 0;
	struct inode *inode = file_inode(shp->shm_file);

	if (is_file_hugepages(shp->shm_file)) {
		rss = (huge_page_size(hstate_file(shp->shm_file)) >> PAGE_SHIFT) *
		      shm_file_cached(inode);
	} else {
		rss = shm_file_cached(inode);
		swp = SHMEM_I(inode)->swapped;
	}
	seq_printf(s,
		   "%10d %10d  %4o %21lu %5u %5u  %5lu %5u %5u %5u %5u %10lu %10lu %10lu %21lu %21lu\n",
		   shp->shm_perm.key, shp->shm_perm.id, shp->shm_perm.mode, shp->shm_segsz,
		   shp->shm_cprid, shp->shm_lprid, shp->shm_nattch,
		   from_kuid_munged(user_ns, shp->shm_perm.uid),
		   from_kgid_munged(user_ns, shp->shm_perm.gid),
		   from_kuid_munged(user_ns, shp->shm_perm.cuid),
		   from_kgid_munged(user_ns, shp->shm_perm.cgid), (unsigned long)shp->shm_atim,
		   (unsigned long)shp->shm_dtim, (unsigned long)shp->shm_ctim, rss * PAGE_SIZE,
		   swp * PAGE_SIZE);
	return 0;
}

void shm_init(void)
{
	ipc_init_proc_interface("sysvipc/shm",
				"       key      shmid perms                  size  cpid  lpid nattch   uid   gid  cuid  cgid      atime      dtime      ctime                   rss                  swap\n",
				IPC_SHM_IDS, sysvipc_shm_proc_show);
}

KOVRA_END_DECLS
