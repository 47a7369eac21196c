/* The file handle part of the fdinfo lines of notification marks. */
#include <kovra/fsnotify_backend.h>
#include <kovra/exportfs.h>
#include <kovra/fs.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>

#define MAX_HANDLE_WORDS	32

KOVRA_BEGIN_DECLS

/* The super block's own encoder, else the 32-bit inode number and
 * generation that file systems without one are found by. */
static int encode_inode_fh(struct inode *inode, u32 *fh, int *max_len)
{
	const struct export_operations *nop = inode->i_sb->s_export_op;

	if (nop && nop->encode_fh)
		return nop->encode_fh(inode, fh, max_len, nullptr);
	if (*max_len < 2) {
		*max_len = 2;
		return FILEID_INVALID;
	}
	fh[0] = (u32)inode->i_ino;
	fh[1] = inode->i_generation;
	*max_len = 2;
	return FILEID_INO32_GEN;
}

void show_mark_fhandle(struct seq_file *m, struct inode *inode)
{
	u32 fh[MAX_HANDLE_WORDS];
	int size = MAX_HANDLE_WORDS, type, i;
	const unsigned char *bytes = (const unsigned char *)fh;

	type = encode_inode_fh(inode, fh, &size);
	if (type < 0 || type == FILEID_INVALID) {
		pr_warn_once("Can't encode file handler for inotify: %d\n", type);
		return;
	}

	seq_printf(m, "fhandle-bytes:%x fhandle-type:%x f_handle:", size * 4, type);
	for (i = 0; i < size * 4; i++)
		seq_printf(m, "%02x", bytes[i]);
}

KOVRA_END_DECLS
