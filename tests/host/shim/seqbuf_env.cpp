/* Host stand-ins for what the sequence buffer uses of the file layers and
 * user copies: a user copy that stops at a marked address, a sequential
 * file that appends into its buffer, and a path that names itself. */
#include <kovra/seq_buf.h>
#include <kovra/seq_file.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <string.h>

namespace kovra {

/* Bytes at or beyond this address "fault". */
const char *seqbuf_user_hole;

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned long ok = n;
	if (seqbuf_user_hole && (const char *)to + n > seqbuf_user_hole)
		ok = (const char *)to >= seqbuf_user_hole ? 0 : (unsigned long)(seqbuf_user_hole - (const char *)to);
	::memcpy(to, from, ok);
	return n - ok;
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user) {}

int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (len <= seq->size - seq->count) {
		::memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq->count = seq->size;
	return -1;
}

/* A path's name is the text its dentry pointer points to. */
char *d_path(const struct path *path, char *buf, int buflen)
{
	const char *name = (const char *)path->dentry;
	int len = (int)::strlen(name) + 1;
	if (len > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	::memcpy(buf + buflen - len, name, (size_t)len);
	return buf + buflen - len;
}

char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;
		if (!c)
			return s;
		if (!::strchr(esc, c)) {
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

} // namespace kovra
