/* The sequence buffer: appends that fit whole or mark the buffer
 * overflowed, so a producer builds a line without allocating and never
 * leaves half a record counted. */
#include <kovra/seq_buf.h>
#include <kovra/seq_file.h>
#include <kovra/dcache.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static bool seq_buf_can_fit(struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s)
{
	return seq_write(m, s->buffer, seq_buf_used(s));
}

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		/* The NUL must fit too. */
		if (s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	int ret;

	va_start(ap, fmt);
	ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int ret = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);
		if (s->len + ret < s->size) {
			s->len += ret;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, str, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = (char)c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

#define MAX_MEMHEX_BYTES	8U
#define HEX_CHARS		(MAX_MEMHEX_BYTES * 2 + 1)

/* Each chunk of up to eight bytes reads as a little-endian number. */
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	static const char hex[] = "0123456789abcdef";
	unsigned char hexbuf[HEX_CHARS];
	const unsigned char *data = (const unsigned char *)mem;

	WARN_ON(s->size == 0);
	while (len) {
		unsigned int start_len = len < MAX_MEMHEX_BYTES ? len : MAX_MEMHEX_BYTES;
		unsigned int j = 0;

		for (int i = (int)start_len - 1; i >= 0; i--) {
			hexbuf[j++] = hex[data[i] >> 4];
			hexbuf[j++] = hex[data[i] & 0xf];
		}
		hexbuf[j++] = ' ';
		seq_buf_putmem(s, hexbuf, j);
		if (seq_buf_has_overflowed(s))
			return -1;
		len -= start_len;
		data += start_len;
	}
	return 0;
}

int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc)
{
	char *buf = nullptr;
	size_t size = 0;
	int res = -1;

	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		buf = s->buffer + s->len;
		size = s->size - s->len;
	}
	if (size) {
		char *p = d_path(path, buf, (int)size);
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = (int)(end - buf);
		}
	}
	if (res >= 0) {
		BUG_ON(s->len + (size_t)res > s->size);
		s->len += (size_t)res;
		return res;
	}
	seq_buf_set_overflow(s);
	return res;
}

int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, int cnt)
{
	size_t len;
	unsigned long ret;

	if (!cnt)
		return 0;
	len = seq_buf_used(s);
	if (len <= (size_t)s->readpos)
		return -EBUSY;
	len -= (size_t)s->readpos;
	if ((size_t)cnt > len)
		cnt = (int)len;
	__check_object_size(s->buffer + s->readpos, (unsigned long)cnt, true);
	ret = copy_to_user(ubuf, s->buffer + s->readpos, (unsigned long)cnt);
	if (ret == (unsigned long)cnt)
		return -EFAULT;
	cnt -= (int)ret;
	s->readpos += cnt;
	return cnt;
}

KOVRA_END_DECLS
