/* Sequential files: a file whose text an iterator produces record by
 * record (start, next, show, stop), with the bytes buffered between reads.
 * start and stop bracket one batch of records and may hold a lock across
 * it; show formats one record.  A read at another position replays the
 * iterator from the start, so owners keep no reader state of their own. */
#ifndef KOVRA_SEQ_FILE_H
#define KOVRA_SEQ_FILE_H

#include <stdarg.h>
#include <kovra/types.h>
#include <kovra/mutex.h>
#include <kovra/bug.h>

struct file;
struct inode;
struct path;
struct dentry;
struct seq_file;
struct list_head;
struct hlist_head;
struct hlist_node;
struct user_namespace;

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

struct seq_file {
	char *buf;
	size_t size;		/* of buf */
	size_t from;		/* next pending byte of buf */
	size_t count;		/* bytes produced (pending between reads) */
	size_t pad_until;	/* column seq_pad fills to */
	loff_t index;		/* the iterator's position */
	loff_t read_pos;	/* file position the state stands for */
	u64 version;		/* the owner's, kept in f_version between calls */
	struct mutex lock;	/* read and seek */
	const struct seq_operations *op;
	int poll_event;
	const struct file *file;
	void *private_;		/* the opener's data */
};

/* What show returns to drop its record's output and go on. */
#define SEQ_SKIP 1
/* The element start returns at position 0 for a header line. */
#define SEQ_START_TOKEN ((void *)1)

KOVRA_BEGIN_DECLS
static inline bool seq_has_overflowed(struct seq_file *m)
{
	return m->count == m->size;
}

/* The free room of the buffer, to format into directly; commit with
 * seq_commit. */
static inline size_t seq_get_buf(struct seq_file *m, char **bufp)
{
	BUG_ON(m->count > m->size);
	if (m->count < m->size)
		*bufp = m->buf + m->count;
	else
		*bufp = nullptr;
	return m->size - m->count;
}

/* Keeps num bytes written at seq_get_buf's pointer; a negative num marks
 * the record as not fitting. */
static inline void seq_commit(struct seq_file *m, int num)
{
	if (num < 0) {
		m->count = m->size;
	} else {
		BUG_ON(m->count + (size_t)num > m->size);
		m->count += (size_t)num;
	}
}

static inline void seq_setwidth(struct seq_file *m, size_t size)
{
	m->pad_until = m->count + size;
}

__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
__printf(2, 0) void seq_vprintf(struct seq_file *m, const char *fmt, va_list args);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
/* Appends len raw bytes: 0, or -1 when they do not fit. */
int seq_write(struct seq_file *seq, const void *data, size_t len);
void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num);
void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num);
void seq_pad(struct seq_file *m, char c);
void seq_escape(struct seq_file *m, const char *s, const char *esc);
void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize,
		  int groupsize, const void *buf, size_t len, bool ascii);
/* Moves the name at p down to s (s <= p, one buffer), escaping each
 * character of esc as a backslash and three octal digits; returns the end
 * of the copy, or null when the escaped text would overtake the input. */
char *mangle_path(char *s, const char *p, const char *esc);
int seq_path(struct seq_file *m, const struct path *path, const char *esc);
int seq_file_path(struct seq_file *m, struct file *file, const char *esc);
int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root,
		  const char *esc);
int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc);
struct user_namespace *seq_user_ns(struct seq_file *seq);

int seq_open(struct file *file, const struct seq_operations *op);
/* seq_open with a zeroed area of psize bytes in m->private_: the area, or
 * null when either allocation fails. */
void *__seq_open_private(struct file *file, const struct seq_operations *op, int psize);
int seq_open_private(struct file *file, const struct seq_operations *op, int psize);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
int seq_release(struct inode *inode, struct file *file);
int seq_release_private(struct inode *inode, struct file *file);
/* A file of one record, made by show(m, data) on each read. */
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data,
		     size_t size);
int single_release(struct inode *inode, struct file *file);

/* Iterators over lists; each returns the list node, not its container. */
struct list_head *seq_list_start(struct list_head *head, loff_t pos);
struct list_head *seq_list_start_head(struct list_head *head, loff_t pos);
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);
struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos);
/* The same for lists read under the RCU read lock. */
struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos);
/* Over the per-CPU copies of a list, possible CPUs in order; *cpu is the
 * CPU of the element returned. */
struct hlist_node *seq_hlist_start_percpu(struct hlist_head *head, int *cpu, loff_t pos);
struct hlist_node *seq_hlist_next_percpu(void *v, struct hlist_head *head, int *cpu,
					 loff_t *pos);
KOVRA_END_DECLS

#endif
