/* Self-tests of anonymous-inode files: one shared inode, a dentry and
 * display name per file, and the open flags a file keeps. */
#include <kovra/kselftest.h>
#include <kovra/anon_inodes.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <uapi/kovra/openflags.h>
#include "kt_files.h"

namespace {

int ai_released;

int ai_release(struct inode *inode, struct file *file)
{
	ai_released++;
	return 0;
}

ssize_t ai_read(struct file *file, char __user *buf, size_t len, loff_t *pos)
{
	return 0;
}

const struct file_operations ai_fops = {
	.read = ai_read,
	.release = ai_release,
};

char ai_buf[64];

} // namespace

KSELFTEST(anon_inode_files_share_one_inode)
{
	int priv;
	int a = anon_inode_getfd("[kt-anon]", &ai_fops, &priv, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	int b = anon_inode_getfd("[other]", &ai_fops, nullptr, O_WRONLY);

	KT_EXPECT(a >= 0);
	KT_EXPECT(b >= 0);
	if (a < 0 || b < 0)
		return;
	struct file *fa = kt_fd_file(a), *fb = kt_fd_file(b);

	KT_EXPECT(fa != fb);
	KT_EXPECT(fa->f_inode == fb->f_inode);
	KT_EXPECT(fa->f_path.dentry != fb->f_path.dentry);
	KT_EXPECT(fa->f_mapping == fa->f_inode->i_mapping);
	KT_EXPECT(fa->private_data == &priv);
	/* O_CLOEXEC marks the descriptor, never the file. */
	KT_EXPECT_EQ(fa->f_flags, O_RDWR | O_NONBLOCK);
	KT_EXPECT((fa->f_mode & (FILE_MODE_READ | FILE_MODE_WRITE)) ==
		  (FILE_MODE_READ | FILE_MODE_WRITE));
	KT_EXPECT(fa->f_mode & FILE_MODE_CAN_READ);
	KT_EXPECT_EQ(fb->f_mode & (FILE_MODE_READ | FILE_MODE_WRITE), FILE_MODE_WRITE);
	KT_EXPECT(!(fb->f_mode & FILE_MODE_CAN_WRITE));

	char *p = d_path(&fa->f_path, ai_buf, sizeof(ai_buf));

	KT_EXPECT(!IS_ERR(p));
	if (!IS_ERR(p))
		KT_EXPECT_STREQ(p, "anon_inode:[kt-anon]");

	struct inode *shared = fa->f_inode;
	/* Files of the shared inode that kernel threads closed earlier may
	 * still wait for their deferred release; let them go first. */
	flush_delayed_fput();
	int before = shared->i_count.read_relaxed();

	ai_released = 0;
	kt_close(a);
	kt_close(b);
	KT_EXPECT_EQ(ai_released, 2);
	/* Each file held one reference on the shared inode, and only one. */
	KT_EXPECT_EQ(shared->i_count.read_relaxed(), before - 2);
	KT_EXPECT(shared->i_count.read_relaxed() >= 1);
}
