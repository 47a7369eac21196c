/* Self-test of sequential files in the image: a record larger than a page
 * grows the buffer (from the virtually contiguous allocator past a page),
 * byte-by-byte reads give the same text as one read, seeks replay, and a
 * single-record file shows once per pass. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fs.h>

KOVRA_BEGIN_DECLS

#define KT_SEQ_RECORDS 40
#define KT_SEQ_BIG 9000		/* record 5's length */

static void *kt_seq_start(struct seq_file *m, loff_t *pos)
{
	return *pos < KT_SEQ_RECORDS ? (void *)(unsigned long)(*pos + 1) : nullptr;
}

static void *kt_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return kt_seq_start(m, pos);
}

static void kt_seq_stop(struct seq_file *m, void *v)
{
}

static int kt_seq_show(struct seq_file *m, void *v)
{
	unsigned long n = (unsigned long)v - 1;

	if (n == 5) {
		for (int i = 0; i < KT_SEQ_BIG; i++)
			seq_putc(m, (char)('a' + i % 26));
		return 0;
	}
	if (n == 9)
		return SEQ_SKIP;
	seq_printf(m, "record %lu", n);
	seq_put_decimal_ll(m, " ", -(long long)n);
	seq_putc(m, '\n');
	return 0;
}

static const struct seq_operations kt_seq_ops = {
	.start = kt_seq_start,
	.stop = kt_seq_stop,
	.next = kt_seq_next,
	.show = kt_seq_show,
};

KSELFTEST(seq_file_reads_of_any_size_give_one_text)
{
	struct file f = {};
	mm_segment_t old_fs = get_fs();
	char *whole = (char *)vmalloc(32768);
	char *bytes = (char *)vmalloc(32768);
	ssize_t len = 0, n;
	size_t got = 0;
	loff_t pos = 0;

	KT_EXPECT(whole && bytes);
	if (!whole || !bytes)
		goto out;
	KT_EXPECT_EQ(seq_open(&f, &kt_seq_ops), 0);
	set_fs(KERNEL_DS);
	/* A record that does not fit behind others waits for the next read,
	 * which grows the buffer for it. */
	KT_EXPECT_EQ(seq_read(&f, kt_user(whole), 32768, &pos), 59);
	while ((n = seq_read(&f, kt_user(whole + len + 59), 32768 - 59 - (size_t)len, &pos)) > 0)
		len += n;
	len += 59;
	KT_EXPECT(len > KT_SEQ_BIG);
	KT_EXPECT_EQ(((struct seq_file *)f.private_data)->size, 16384u);
	KT_EXPECT(!memcmp(whole, "record 0 0\nrecord 1 -1\n", 23));
	KT_EXPECT(!strnstr(whole, "record 9 ", (size_t)len));
	KT_EXPECT_EQ(seq_read(&f, kt_user(bytes), 1, &pos), 0);

	pos = 0;
	while (got < 32768 && (n = seq_read(&f, kt_user(bytes + got), 1, &pos)) == 1)
		got++;
	KT_EXPECT_EQ((ssize_t)got, len);
	KT_EXPECT(!memcmp(whole, bytes, got));

	/* A seek into the big record, and SEEK_END refused. */
	KT_EXPECT_EQ(seq_lseek(&f, 100, SEEK_SET), 100);
	KT_EXPECT_EQ(seq_lseek(&f, 0, SEEK_END), -EINVAL);
	pos = f.f_pos;
	KT_EXPECT_EQ(seq_read(&f, kt_user(bytes), 10, &pos), 10);
	KT_EXPECT(!memcmp(bytes, whole + 100, 10));
	set_fs(old_fs);
	seq_release(nullptr, &f);
out:
	vfree(whole);
	vfree(bytes);
}

static int kt_single_shows;

static int kt_single_show(struct seq_file *m, void *v)
{
	kt_single_shows++;
	seq_printf(m, "%s\n", (const char *)m->private_);
	return 0;
}

KSELFTEST(seq_file_single_record)
{
	struct file f = {};
	mm_segment_t old_fs = get_fs();
	char buf[16];
	loff_t pos = 0;

	kt_single_shows = 0;
	KT_EXPECT_EQ(single_open(&f, kt_single_show, (void *)"one"), 0);
	KT_EXPECT(!(f.f_mode & FILE_MODE_PWRITE));
	set_fs(KERNEL_DS);
	KT_EXPECT_EQ(seq_read(&f, kt_user(buf), sizeof(buf), &pos), 4);
	KT_EXPECT_EQ(seq_read(&f, kt_user(buf), sizeof(buf), &pos), 0);
	set_fs(old_fs);
	KT_EXPECT(!memcmp(buf, "one\n", 4));
	KT_EXPECT_EQ(kt_single_shows, 1);
	single_release(nullptr, &f);
}

KOVRA_END_DECLS
