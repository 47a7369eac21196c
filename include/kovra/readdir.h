/* Directory listing: a file system's iterate operation hands each entry
 * to the caller's actor, which refuses one when its buffer is full. */
#ifndef KOVRA_READDIR_H
#define KOVRA_READDIR_H

#include <kovra/fs.h>
#include <kovra/dcache.h>

/* d_type values: the file-type bits of a mode shifted down by 12. */
#define DT_UNKNOWN	0
#define DT_DIR		4

struct dir_context;
/* Nonzero refuses the entry (and ends the listing). */
typedef int (*filldir_t)(struct dir_context *ctx, const char *name, int namelen, loff_t pos,
			 u64 ino, unsigned int d_type);

struct dir_context {
	filldir_t actor;
	loff_t pos;
};

static inline unsigned char dt_type(const struct inode *inode)
{
	return (inode->i_mode >> 12) & 15;
}

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino,
			    unsigned int type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type) == 0;
}

static inline bool dir_emit_dot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, ".", 1, ctx->pos, file->f_path.dentry->d_inode->i_ino, DT_DIR) == 0;
}

static inline bool dir_emit_dotdot(struct file *file, struct dir_context *ctx)
{
	struct dentry *parent = READ_ONCE(file->f_path.dentry->d_parent);

	return ctx->actor(ctx, "..", 2, ctx->pos, parent->d_inode->i_ino, DT_DIR) == 0;
}

/* "." at position 0 and ".." at 1, as far as the caller takes them. */
static inline bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!dir_emit_dot(file, ctx))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!dir_emit_dotdot(file, ctx))
			return false;
		ctx->pos = 2;
	}
	return true;
}

struct kovra_dirent;
struct kovra_dirent64;
struct old_kovra_dirent;

KOVRA_BEGIN_DECLS
/* Runs the directory's iterate_shared (inode lock shared) or iterate
 * (exclusive, killable) from f_pos and stores the position back; -ENOTDIR
 * without either, -ENOENT for a removed directory. */
int iterate_dir(struct file *file, struct dir_context *ctx);

long sys_getdents(unsigned int fd, struct kovra_dirent __user *dirent, unsigned int count);
long sys_getdents64(unsigned int fd, struct kovra_dirent64 __user *dirent, unsigned int count);
long SyS_old_readdir(unsigned int fd, struct old_kovra_dirent __user *dirent, unsigned int count);
KOVRA_END_DECLS

#endif
