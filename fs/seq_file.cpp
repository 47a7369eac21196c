/*
 * Sequential text files.  The owner's iterator produces whole records into
 * a kernel buffer that grows (doubling) until one record fits; the reader
 * takes bytes from it at any size.  A read at a position other than the
 * one the state stands for replays the iterator from the start, so the
 * owner never keeps reader state.  Every output helper leaves count below
 * size on success: count == size marks a record that did not fit.
 */
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/hexdump.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/mm_util.h>
#include <kovra/percpu.h>
#include <kovra/rculist.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/string_helpers.h>
#include <kovra/uaccess.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/fs.h>

KOVRA_BEGIN_DECLS

static void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

/* Large buffers must not push the allocator into reclaim storms: ask once
 * without retries, then take virtually contiguous pages. */
static void *seq_buf_alloc(size_t size)
{
	void *buf;

	if (size <= PAGE_SIZE)
		return kmalloc(size, GFP_KERNEL);
	buf = kmalloc(size, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	if (!buf)
		buf = vmalloc(size);
	return buf;
}

/* Drops the buffer that was too small and takes one twice its size. */
static bool seq_buf_grow(struct seq_file *m)
{
	kvfree(m->buf);
	m->count = 0;
	m->size <<= 1;
	m->buf = (char *)seq_buf_alloc(m->size);
	return m->buf != nullptr;
}

static bool seq_buf_ensure(struct seq_file *m)
{
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = (char *)seq_buf_alloc(m->size);
	}
	return m->buf != nullptr;
}

int seq_open(struct file *file, const struct seq_operations *op)
{
	struct seq_file *p;

	WARN_ON(file->private_data);
	p = (struct seq_file *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	mutex_init(&p->lock);
	p->op = op;
	p->file = file;
	/* The version is the owner's, and starts from nothing. */
	file->f_version = 0;
	/* Output is produced, never stored: positional writes make no sense,
	 * positional reads do. */
	file->f_mode &= ~FILE_MODE_PWRITE;
	return 0;
}
EXPORT_SYMBOL(seq_open);

/*
 * Replays the iterator up to byte offset: the record that straddles it is
 * left pending from the offset on.  -EAGAIN asks the caller to call again
 * with the larger buffer taken here.
 */
static int traverse(struct seq_file *m, loff_t offset)
{
	loff_t pos = 0, index = 0;
	int error = 0;
	void *p;

	m->version = 0;
	m->count = m->from = 0;
	if (!offset) {
		m->index = 0;
		return 0;
	}
	if (!seq_buf_ensure(m))
		return -ENOMEM;
	p = m->op->start(m, &index);
	while (p) {
		error = (int)PTR_ERR(p);
		if (IS_ERR(p))
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_buf_grow(m) ? -EAGAIN : -ENOMEM;
		}
		if (pos + (loff_t)m->count > offset) {
			m->from = (size_t)(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += (loff_t)m->count;
		m->count = 0;
		if (pos == offset) {
			index++;
			break;
		}
		p = m->op->next(m, p, &index);
	}
	m->op->stop(m, p);
	m->index = index;
	return error;
}

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	/* The reader's room, filled from its front. */
	struct user_span dst = { buf, size };
	size_t copied = 0;
	size_t n;
	loff_t pos;
	void *p;
	int err = 0;

	mutex_lock(&m->lock);
	m->version = file->f_version;

	if (unlikely(*ppos != m->read_pos)) {
		while ((err = traverse(m, *ppos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->version = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = *ppos;
	}

	if (!seq_buf_ensure(m)) {
		err = -ENOMEM;
		goto done;
	}

	/* What the last read left pending goes first. */
	if (m->count) {
		n = min(m->count, dst.len);
		if (user_span_copy_to(dst, 0, m->buf + m->from, n)) {
			err = -EFAULT;
			goto done;
		}
		m->count -= n;
		m->from += n;
		user_span_advance(&dst, n);
		copied += n;
		if (!m->count) {
			m->from = 0;
			m->index++;
		}
		if (!dst.len)
			goto done;
	}

	/* At least one whole record, growing the buffer until it fits. */
	m->from = 0;
	pos = m->index;
	p = m->op->start(m, &pos);
	for (;;) {
		err = (int)PTR_ERR(p);
		if (!p || IS_ERR(p))
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &pos);
			m->index = pos;
			continue;
		}
		if (m->count < m->size)
			goto fill;
		m->op->stop(m, p);
		if (!seq_buf_grow(m)) {
			err = -ENOMEM;
			goto done;
		}
		m->version = 0;
		pos = m->index;
		p = m->op->start(m, &pos);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;

fill:
	/* Then whole records while the reader has room; a record that does
	 * not fit is dropped here and produced again by the next read. */
	while (m->count < dst.len) {
		size_t offs = m->count;
		loff_t next = pos;

		p = m->op->next(m, p, &next);
		if (!p || IS_ERR(p))
			break;
		err = m->op->show(m, p);
		if (seq_has_overflowed(m) || err) {
			m->count = offs;
			if (likely(err <= 0))
				break;
		}
		pos = next;
	}
	m->op->stop(m, p);
	n = min(m->count, dst.len);
	if (user_span_copy_to(dst, 0, m->buf, n)) {
		/* The buffer may hold several records while index names only
		 * the first: keeping them pending would hand out the later ones
		 * twice.  Drop them; the next read produces them again. */
		m->count = 0;
		err = -EFAULT;
		goto done;
	}
	err = 0;
	copied += n;
	m->count -= n;
	if (m->count)
		m->from = n;
	else
		pos++;
	m->index = pos;

done:
	if (copied) {
		*ppos += (loff_t)copied;
		m->read_pos += (loff_t)copied;
	}
	file->f_version = m->version;
	mutex_unlock(&m->lock);
	return copied ? (ssize_t)copied : err;
}
EXPORT_SYMBOL(seq_read);

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	m->version = file->f_version;
	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		retval = offset;
		if (offset != m->read_pos) {
			while ((retval = traverse(m, offset)) == -EAGAIN)
				;
			if (retval) {
				file->f_pos = 0;
				m->read_pos = 0;
				m->version = 0;
				m->index = 0;
				m->count = 0;
			} else {
				m->read_pos = offset;
				retval = file->f_pos = offset;
			}
		} else {
			file->f_pos = offset;
		}
		break;
	}
	file->f_version = m->version;
	mutex_unlock(&m->lock);
	return retval;
}
EXPORT_SYMBOL(seq_lseek);

int seq_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;

	kvfree(m->buf);
	kfree(m);
	return 0;
}
EXPORT_SYMBOL(seq_release);

void seq_vprintf(struct seq_file *m, const char *f, va_list args)
{
	int len;

	if (m->count < m->size) {
		len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if (m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}
EXPORT_SYMBOL(seq_vprintf);

void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
}
EXPORT_SYMBOL(seq_printf);

void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);

	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}
EXPORT_SYMBOL(seq_puts);

/* May fill the buffer to its last byte, which then reads as overflow. */
void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}
EXPORT_SYMBOL(seq_putc);

int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}
EXPORT_SYMBOL(seq_write);

/* Appends the delimiter; false (with the mark set) when it leaves no room
 * for reserve more bytes. */
static bool seq_put_delimiter(struct seq_file *m, const char *delimiter, size_t reserve)
{
	size_t len = strlen(delimiter);

	if (m->count + len >= m->size)
		return false;
	memcpy(m->buf + m->count, delimiter, len);
	m->count += len;
	return m->count + reserve < m->size;
}

static void seq_put_magnitude(struct seq_file *m, unsigned long long num)
{
	int len;

	if (num < 10) {
		m->buf[m->count++] = (char)('0' + num);
		return;
	}
	len = num_to_str(m->buf + m->count, (int)(m->size - m->count), num);
	if (!len) {
		seq_set_overflow(m);
		return;
	}
	m->count += (size_t)len;
}

void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	if (m->count + 2 >= m->size || !seq_put_delimiter(m, delimiter, 1)) {
		seq_set_overflow(m);
		return;
	}
	seq_put_magnitude(m, num);
}
EXPORT_SYMBOL(seq_put_decimal_ull);

void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	unsigned long long mag = (unsigned long long)num;

	if (m->count + 3 >= m->size || !seq_put_delimiter(m, delimiter, 2)) {
		seq_set_overflow(m);
		return;
	}
	if (num < 0) {
		m->buf[m->count++] = '-';
		mag = -mag;
	}
	seq_put_magnitude(m, mag);
}
EXPORT_SYMBOL(seq_put_decimal_ll);

void seq_pad(struct seq_file *m, char c)
{
	int size = (int)(m->pad_until - m->count);

	if (size > 0)
		seq_printf(m, "%*s", size, "");
	if (c)
		seq_putc(m, c);
}
EXPORT_SYMBOL(seq_pad);

void seq_escape(struct seq_file *m, const char *s, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	size_t len = strlen(s);
	int ret;

	/* An empty set escapes nothing (the escaping routine would take it as
	 * "every character of the class"). */
	if (!*esc) {
		seq_commit(m, len < size ? (memcpy(buf, s, len), (int)len) : -1);
		return;
	}
	ret = string_escape_mem(s, len, buf, size, ESCAPE_OCTAL, esc);
	seq_commit(m, (size_t)ret < size ? ret : -1);
}
EXPORT_SYMBOL(seq_escape);

char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;

		if (!c)
			return s;
		if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = (char)('0' + ((c & 0300) >> 6));
			*s++ = (char)('0' + ((c & 070) >> 3));
			*s++ = (char)('0' + (c & 07));
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(mangle_path);

/* Writes a name that path_fn placed at the end of the free space, moved
 * to its start with the characters of esc escaped; the length, or -1 when
 * it does not fit (the record is then produced again larger). */
static int seq_put_named(struct seq_file *m, const char *esc,
			 char *(*path_fn)(const void *obj, char *buf, int len), const void *obj)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -1;

	if (size) {
		char *p = path_fn(obj, buf, (int)size);

		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);

			if (end)
				res = (int)(end - buf);
		}
	}
	seq_commit(m, res);
	return res;
}

static char *seq_d_path(const void *obj, char *buf, int len)
{
	return d_path((const struct path *)obj, buf, len);
}

static char *seq_dentry_path(const void *obj, char *buf, int len)
{
	return dentry_path((struct dentry *)obj, buf, len);
}

int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	return seq_put_named(m, esc, seq_d_path, path);
}
EXPORT_SYMBOL(seq_path);

int seq_file_path(struct seq_file *m, struct file *file, const char *esc)
{
	return seq_path(m, &file->f_path, esc);
}
EXPORT_SYMBOL(seq_file_path);

int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root,
		  const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -ENAMETOOLONG;

	if (size) {
		char *p = __d_path(path, root, buf, (int)size);

		if (!p)
			return SEQ_SKIP;
		res = (int)PTR_ERR(p);
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);

			res = end ? (int)(end - buf) : -ENAMETOOLONG;
		}
	}
	seq_commit(m, res);
	return res < 0 && res != -ENAMETOOLONG ? res : 0;
}
EXPORT_SYMBOL(seq_path_root);

int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	return seq_put_named(m, esc, seq_dentry_path, dentry);
}
EXPORT_SYMBOL(seq_dentry);

void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize,
		  int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t i, linelen, remaining = len;
	char *buffer;
	size_t size;
	int ret;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (i = 0; i < len && !seq_has_overflowed(m); i += (size_t)rowsize) {
		linelen = min(remaining, (size_t)rowsize);
		remaining -= linelen;

		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			seq_printf(m, "%s%p: ", prefix_str, ptr + i);
			break;
		case DUMP_PREFIX_OFFSET:
			seq_printf(m, "%s%.8x: ", prefix_str, (unsigned int)i);
			break;
		default:
			seq_printf(m, "%s", prefix_str);
			break;
		}

		size = seq_get_buf(m, &buffer);
		if (!size) {
			seq_commit(m, -1);
		} else {
			ret = hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, buffer, size,
						 ascii);
			seq_commit(m, (size_t)ret < size ? ret : -1);
		}
		seq_putc(m, '\n');
	}
}
EXPORT_SYMBOL(seq_hex_dump);

struct user_namespace *seq_user_ns(struct seq_file *seq)
{
	return seq->file->f_cred->user_ns;
}
EXPORT_SYMBOL(seq_user_ns);

/* The single-record iterator: show runs once per pass, with the start
 * token as its element. */
static void *single_start(struct seq_file *p, loff_t *pos)
{
	return *pos ? nullptr : SEQ_START_TOKEN;
}

static void *single_next(struct seq_file *p, void *v, loff_t *pos)
{
	++*pos;
	return nullptr;
}

static void single_stop(struct seq_file *p, void *v)
{
}

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	struct seq_operations *op =
		(struct seq_operations *)kmalloc(sizeof(*op), GFP_KERNEL);
	int res = -ENOMEM;

	if (op) {
		op->start = single_start;
		op->next = single_next;
		op->stop = single_stop;
		op->show = show;
		res = seq_open(file, op);
		if (!res)
			((struct seq_file *)file->private_data)->private_ = data;
		else
			kfree(op);
	}
	return res;
}
EXPORT_SYMBOL(single_open);

int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data,
		     size_t size)
{
	char *buf = (char *)seq_buf_alloc(size);
	int ret;

	if (!buf)
		return -ENOMEM;
	ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	((struct seq_file *)file->private_data)->buf = buf;
	((struct seq_file *)file->private_data)->size = size;
	return 0;
}
EXPORT_SYMBOL(single_open_size);

int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
	int res = seq_release(inode, file);

	kfree(op);
	return res;
}
EXPORT_SYMBOL(single_release);

int seq_release_private(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	kfree(seq->private_);
	seq->private_ = nullptr;
	return seq_release(inode, file);
}
EXPORT_SYMBOL(seq_release_private);

void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *private_ = kzalloc((size_t)psize, GFP_KERNEL);

	if (!private_)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(private_);
		return nullptr;
	}
	((struct seq_file *)f->private_data)->private_ = private_;
	return private_;
}
EXPORT_SYMBOL(__seq_open_private);

int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(seq_open_private);

struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;

	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}
EXPORT_SYMBOL(seq_list_start);

struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}
EXPORT_SYMBOL(seq_list_start_head);

struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;

	++*ppos;
	return lh == head ? nullptr : lh;
}
EXPORT_SYMBOL(seq_list_next);

/* The list walks of the locked and the RCU variants: the latter read each
 * link once, as RCU readers must. */
extern "C++" {
template <bool rcu>
static struct hlist_node *hlist_link(struct hlist_node *const *link)
{
	return rcu ? rcu_dereference(*(struct hlist_node **)link) : *link;
}

template <bool rcu>
static struct hlist_node *hlist_at(struct hlist_head *head, loff_t pos)
{
	for (struct hlist_node *node = hlist_link<rcu>(&head->first); node;
	     node = hlist_link<rcu>(&node->next))
		if (pos-- == 0)
			return node;
	return nullptr;
}

template <bool rcu>
static struct hlist_node *hlist_at_head(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return (struct hlist_node *)SEQ_START_TOKEN;
	return hlist_at<rcu>(head, pos - 1);
}

template <bool rcu>
static struct hlist_node *hlist_after(void *v, struct hlist_head *head, loff_t *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return hlist_link<rcu>(&head->first);
	return hlist_link<rcu>(&((struct hlist_node *)v)->next);
}
}

struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos)
{
	return hlist_at<false>(head, pos);
}
EXPORT_SYMBOL(seq_hlist_start);

struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos)
{
	return hlist_at_head<false>(head, pos);
}
EXPORT_SYMBOL(seq_hlist_start_head);

struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos)
{
	return hlist_after<false>(v, head, ppos);
}
EXPORT_SYMBOL(seq_hlist_next);

struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos)
{
	return hlist_at<true>(head, pos);
}
EXPORT_SYMBOL(seq_hlist_start_rcu);

struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos)
{
	return hlist_at_head<true>(head, pos);
}
EXPORT_SYMBOL(seq_hlist_start_head_rcu);

struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos)
{
	return hlist_after<true>(v, head, ppos);
}
EXPORT_SYMBOL(seq_hlist_next_rcu);

struct hlist_node *seq_hlist_start_percpu(struct hlist_head *head, int *cpu, loff_t pos)
{
	struct hlist_node *node;

	for_each_possible_cpu(*cpu) {
		for (node = per_cpu_ptr(head, *cpu)->first; node; node = node->next) {
			if (pos-- == 0)
				return node;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(seq_hlist_start_percpu);

struct hlist_node *seq_hlist_next_percpu(void *v, struct hlist_head *head, int *cpu,
					 loff_t *pos)
{
	struct hlist_node *node = (struct hlist_node *)v;

	++*pos;
	if (node->next)
		return node->next;
	for (*cpu = (int)cpumask_next(*cpu, cpu_possible_mask); *cpu < nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		struct hlist_head *bucket = per_cpu_ptr(head, *cpu);

		if (!hlist_empty(bucket))
			return bucket->first;
	}
	return nullptr;
}
EXPORT_SYMBOL(seq_hlist_next_percpu);

KOVRA_END_DECLS
