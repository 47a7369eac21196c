/* Sequential files: a file whose text an iterator produces record by
 * record (start, next, show, stop), with the bytes buffered between reads.
 * start and stop bracket one batch of records and may hold a lock across
 * it; show formats one record. */
#ifndef KOVRA_SEQ_FILE_H
#define KOVRA_SEQ_FILE_H

#include <kovra/types.h>

struct file;
struct inode;
struct seq_file;

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

struct seq_file {
	char *buf;
	size_t size;		/* of buf */
	size_t from;		/* next byte of buf to hand out */
	size_t count;		/* bytes in buf */
	loff_t index;		/* the iterator's position */
	loff_t read_pos;
	const struct seq_operations *op;
	struct file *file;
	void *private_;		/* the opener's data */
};

KOVRA_BEGIN_DECLS
__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
/* Appends len raw bytes: 0, or -1 when they do not fit. */
int seq_write(struct seq_file *seq, const void *data, size_t len);
/* Copies the name at s to p, escaping each character of esc as a backslash
 * and three octal digits; returns the end of the copy, or null when it
 * would run past the end of s. */
char *mangle_path(char *s, const char *p, const char *esc);

int seq_open(struct file *file, const struct seq_operations *op);
/* seq_open with a zeroed buffer of psize bytes in m->private_. */
int seq_open_private(struct file *file, const struct seq_operations *op, int psize);
ssize_t seq_read(struct file *file, char *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
int seq_release(struct inode *inode, struct file *file);
int seq_release_private(struct inode *inode, struct file *file);
/* A file of one record, made by show(m, data) on each read. */
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_release(struct inode *inode, struct file *file);
KOVRA_END_DECLS

#endif
