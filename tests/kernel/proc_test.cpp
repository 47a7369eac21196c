/* Self-tests of /proc in the image: a duplicate registration, removal of
 * an entry while a read runs on it and while its file is being closed,
 * the operations of a file whose entry is gone, and the mount options.
 * The tests that sleep run in tasks of their own. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/binfmts.h>
#include <kovra/completion.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/pid_namespace.h>
#include <kovra/proc_fs.h>
#include <kovra/read_write.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <uapi/kovra/openflags.h>
#include "../../fs/proc/internal.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

/* One registered file whose read and release wait when told to. */
struct kt_pde {
	struct completion read_entered, read_go, release_entered, release_go;
	struct completion reader_done, closer_done, remover_done;
	bool block_release;
	int releases;
	ssize_t read_ret;
	struct file *file;
	const char *name;
};

ssize_t kt_pde_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct kt_pde *s = (struct kt_pde *)PDE_DATA(file_inode(file));

	complete(&s->read_entered);
	wait_for_completion(&s->read_go);
	return 1;
}

int kt_pde_release(struct inode *inode, struct file *file)
{
	struct kt_pde *s = (struct kt_pde *)PDE_DATA(inode);

	s->releases++;
	if (s->block_release) {
		complete(&s->release_entered);
		wait_for_completion(&s->release_go);
	}
	return 0;
}

const struct file_operations kt_pde_fops = {
	.read = kt_pde_read,
	.release = kt_pde_release,
};

void kt_pde_init(struct kt_pde *s, const char *name)
{
	memset(s, 0, sizeof(*s));
	init_completion(&s->read_entered);
	init_completion(&s->read_go);
	init_completion(&s->release_entered);
	init_completion(&s->release_go);
	init_completion(&s->reader_done);
	init_completion(&s->closer_done);
	init_completion(&s->remover_done);
	s->name = name;
}

struct file *kt_proc_open(const char *name)
{
	struct vfsmount *mnt = init_pid_ns.proc_mnt;

	return file_open_root(mnt->mnt_root, mnt, name, O_RDONLY, 0);
}

/* Makes directory dir and the file name in it served by s, and opens the
 * file into s->file; the entry, or null (with nothing left) on failure. */
struct proc_dir_entry *kt_pde_open(struct kt_pde *s, const char *dir, const char *name)
{
	struct proc_dir_entry *de;

	kt_pde_init(s, name);
	if (!proc_mkdir(dir, nullptr))
		return nullptr;
	de = proc_create_data(name, 0444, nullptr, &kt_pde_fops, s);
	s->file = de ? kt_proc_open(name) : (struct file *)ERR_PTR(-ENOMEM);
	if (IS_ERR(s->file)) {
		remove_proc_subtree(dir, nullptr);
		return nullptr;
	}
	return de;
}

void kt_reader(void *arg)
{
	struct kt_pde *s = (struct kt_pde *)arg;
	char c;

	s->read_ret = kernel_read(s->file, 0, &c, 1);
	complete(&s->reader_done);
}

void kt_closer(void *arg)
{
	struct kt_pde *s = (struct kt_pde *)arg;

	__fput_sync(s->file);
	complete(&s->closer_done);
}

void kt_remover(void *arg)
{
	struct kt_pde *s = (struct kt_pde *)arg;

	remove_proc_entry(s->name, nullptr);
	complete(&s->remover_done);
}

/* Waits for cond(arg) (up to half a minute: another CPU may be held back
 * by the host); whether it came. */
bool kt_wait_for(bool (*cond)(struct proc_dir_entry *), struct proc_dir_entry *de)
{
	for (int i = 0; i < 3000; i++) {
		if (cond(de))
			return true;
		msleep(10);
	}
	return cond(de);
}

bool kt_removal_began(struct proc_dir_entry *de)
{
	return de->in_use.read_relaxed() < 0;
}

/* Removal found the release of the first opener under way and waits. */
bool kt_removal_waits_for_release(struct proc_dir_entry *de)
{
	bool waiting = false;

	spin_lock(&de->pde_unload_lock);
	if (!list_empty(&de->pde_openers)) {
		struct pde_opener *o = list_first_entry(&de->pde_openers, struct pde_opener, lh);

		waiting = o->c != nullptr;
	}
	spin_unlock(&de->pde_unload_lock);
	return waiting;
}

} // namespace

KSELFTEST(proc_duplicate_entry_returns_null_and_frees_its_inode_number)
{
	static int first_data;
	struct proc_dir_entry *dir = proc_mkdir("kt_dup", nullptr);
	struct proc_dir_entry *first;
	unsigned int probe, again;

	KT_EXPECT(dir != nullptr);
	if (!dir)
		return;
	first = proc_create_data("f", 0, dir, &kt_pde_fops, &first_data);
	KT_EXPECT(first != nullptr);
	KT_EXPECT_EQ(proc_alloc_inum(&probe), 0);
	proc_free_inum(probe);
	KT_EXPECT_WARNING("fs/proc/generic");
	KT_EXPECT(proc_create_data("f", 0, dir, &kt_pde_fops, nullptr) == nullptr);
	KT_EXPECT(first && first->data == &first_data);
	KT_EXPECT_EQ(proc_alloc_inum(&again), 0);
	KT_EXPECT_EQ(again, probe);
	proc_free_inum(again);
	KT_EXPECT_EQ(remove_proc_subtree("kt_dup", nullptr), 0);
	KT_EXPECT_EQ(remove_proc_subtree("kt_dup", nullptr), -ENOENT);
}

KST_IN_TASK(proc_removal_waits_for_a_running_read_then_refuses_operations)
{
	static struct kt_pde s;
	struct proc_dir_entry *de;
	char c;

	de = kt_pde_open(&s, "kt_rundown", "kt_rundown/f");
	KT_EXPECT(de != nullptr);
	if (!de)
		return;

	KT_EXPECT(kst_start_task(kt_reader, &s, "kt_reader") != nullptr);
	wait_for_completion(&s.read_entered);
	/* The open file's inode keeps the entry while removal runs. */
	KT_EXPECT(kst_start_task(kt_remover, &s, "kt_remover") != nullptr);
	KT_EXPECT(kt_wait_for(kt_removal_began, de));
	msleep(20);
	KT_EXPECT(!completion_done(&s.remover_done));

	complete(&s.read_go);
	wait_for_completion(&s.reader_done);
	wait_for_completion(&s.remover_done);
	KT_EXPECT_EQ(s.read_ret, 1);
	/* Removal released the open file once, for its owner. */
	KT_EXPECT_EQ(s.releases, 1);

	KT_EXPECT_EQ(kernel_read(s.file, 0, &c, 1), -EIO);
	KT_EXPECT_EQ(vfs_llseek(s.file, 0, 0), -EINVAL);
	KT_EXPECT_EQ(s.file->f_op->poll(s.file, nullptr), 0x145);
	KT_EXPECT(IS_ERR(kt_proc_open(s.name)));
	__fput_sync(s.file);
	KT_EXPECT_EQ(s.releases, 1);
	remove_proc_entry("kt_rundown", nullptr);
}

KST_IN_TASK(proc_release_runs_once_when_close_races_removal)
{
	static struct kt_pde s;
	struct proc_dir_entry *de;

	de = kt_pde_open(&s, "kt_race", "kt_race/f");
	KT_EXPECT(de != nullptr);
	if (!de)
		return;
	s.block_release = true;
	pde_get(de);

	KT_EXPECT(kst_start_task(kt_closer, &s, "kt_closer") != nullptr);
	wait_for_completion(&s.release_entered);
	KT_EXPECT(kst_start_task(kt_remover, &s, "kt_remover") != nullptr);
	KT_EXPECT(kt_wait_for(kt_removal_waits_for_release, de));
	KT_EXPECT(!completion_done(&s.remover_done));

	complete(&s.release_go);
	wait_for_completion(&s.closer_done);
	wait_for_completion(&s.remover_done);
	KT_EXPECT_EQ(s.releases, 1);
	KT_EXPECT(list_empty(&de->pde_openers));
	pde_put(de);
	remove_proc_entry("kt_race", nullptr);
}

KSELFTEST(proc_mount_options_apply_only_when_all_are_taken)
{
	static struct pid_namespace ns;
	static struct super_block sb;
	static struct dentry root;
	static const struct {
		const char *options;
		int result;
		int hide_pid;
		u32 gid;
		const char *shown;
	} cases[] = {
		{ "gid=100,hidepid=2", 1, 2, 100, ",gid=100,hidepid=2" },
		{ ",,hidepid=1,", 1, 1, 0, ",hidepid=1" },
		{ "gid=0x10", 1, 0, 16, ",gid=16" },
		{ "", 1, 0, 0, "" },
		{ "hidepid=3", 0, 0, 0, "" },
		{ "hidepid=x", 0, 0, 0, "" },
		{ "hidepid=2,bogus", 0, 0, 0, "" },
		{ "gid=", 0, 0, 0, "" },
	};
	char text[64], shown[64];

	sb.s_fs_info = &ns;
	root.d_sb = &sb;
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct seq_file m = {};

		ns.hide_pid = 0;
		ns.pid_gid = GLOBAL_ROOT_GID;
		strscpy(text, cases[i].options, sizeof(text));
		KT_EXPECT_EQ(proc_parse_options(text, &ns), cases[i].result);
		KT_EXPECT_EQ(ns.hide_pid, cases[i].hide_pid);
		KT_EXPECT_EQ(ns.pid_gid.val, cases[i].gid);
		m.buf = shown;
		m.size = sizeof(shown);
		KT_EXPECT_EQ(proc_show_options(&m, &root), 0);
		shown[m.count] = 0;
		KT_EXPECT_STREQ(shown, cases[i].shown);
	}
	KT_EXPECT_EQ(proc_parse_options(nullptr, &ns), 1);
}

KOVRA_END_DECLS
