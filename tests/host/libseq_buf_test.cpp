/* The sequence buffer: appends that fit whole or overflow, hex chunks,
 * paths, and reads to user memory that resume where they stopped. */
#include <gtest/gtest.h>
#include <kovra/seq_buf.h>
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <kovra/errno.h>
#include <string.h>
#include <string>

namespace kovra {
extern const char *seqbuf_user_hole;
}

using namespace kovra;

namespace {

std::string text(struct seq_buf *s)
{
	return std::string(s->buffer, seq_buf_used(s));
}

TEST(LibseqBuf, AppendsFitWholeOrOverflow)
{
	char buf[10];
	struct seq_buf s;

	/* A formatted append needs room for its NUL; a raw one does not. */
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_printf(&s, "%s", "123456789"), 0);
	EXPECT_EQ(seq_buf_used(&s), 9u);
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_printf(&s, "%s", "123456789x"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(s.len, 11u);
	EXPECT_EQ(seq_buf_buffer_left(&s), 0u);

	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_printf(&s, "%d-", 42), 0);
	EXPECT_EQ(text(&s), "42-");
	EXPECT_EQ(seq_buf_buffer_left(&s), 7u);

	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_puts(&s, "123456789"), 0);
	EXPECT_EQ(seq_buf_putc(&s, 'x'), 0);
	EXPECT_EQ(seq_buf_used(&s), 10u);
	EXPECT_FALSE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_putc(&s, 'y'), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));

	/* Overflowed: everything fails, the used count stays at the size,
	 * and the sequential file gets exactly those bytes. */
	EXPECT_EQ(seq_buf_puts(&s, ""), -1);
	EXPECT_EQ(seq_buf_putmem(&s, "a", 1), -1);
	EXPECT_EQ(seq_buf_printf(&s, "z"), -1);
	EXPECT_EQ(seq_buf_used(&s), 10u);
	char out[32];
	struct seq_file m = {};
	m.buf = out;
	m.size = sizeof(out);
	EXPECT_EQ(seq_buf_print_seq(&m, &s), 0);
	EXPECT_EQ(std::string(out, m.count), "123456789x");

	/* A raw append that does not fit is not counted, even in part. */
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_putmem(&s, "abcdef", 6), 0);
	EXPECT_EQ(seq_buf_putmem(&s, "ghijk", 5), -1);
	EXPECT_EQ(seq_buf_used(&s), 10u);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST(LibseqBuf, HexChunksReadAsLittleEndian)
{
	char buf[64];
	struct seq_buf s;
	const unsigned char three[] = { 1, 2, 3 };

	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_putmem_hex(&s, three, 3), 0);
	EXPECT_EQ(text(&s), "030201 ");

	unsigned char twenty[20];
	for (int i = 0; i < 20; i++)
		twenty[i] = (unsigned char)(0xa0 + i);
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_putmem_hex(&s, twenty, 20), 0);
	EXPECT_EQ(text(&s), "a7a6a5a4a3a2a1a0 afaeadacabaaa9a8 b3b2b1b0 ");

	/* The second chunk does not fit. */
	char small[20];
	seq_buf_init(&s, small, sizeof(small));
	EXPECT_EQ(seq_buf_putmem_hex(&s, twenty, 20), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST(LibseqBuf, PathIsEscapedAndCommittedWhole)
{
	char buf[32];
	struct seq_buf s;
	struct path p = {};

	p.dentry = (struct dentry *)"/tmp/a b";
	seq_buf_init(&s, buf, sizeof(buf));
	seq_buf_puts(&s, "at ");
	EXPECT_EQ(seq_buf_path(&s, &p, " "), 11);
	EXPECT_EQ(text(&s), "at /tmp/a\\040b");

	/* No room for the name: -1 and overflow. */
	p.dentry = (struct dentry *)"/a/very/long/path/name/that/does/not/fit";
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_path(&s, &p, ""), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST(LibseqBuf, ReadsToUserResume)
{
	char buf[16], user[16];
	struct seq_buf s;

	seq_buf_init(&s, buf, sizeof(buf));
	seq_buf_puts(&s, "abcdef");
	EXPECT_EQ(seq_buf_to_user(&s, user, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&s, user, 4), 4);
	EXPECT_EQ(seq_buf_to_user(&s, user + 4, 4), 2);
	EXPECT_EQ(std::string(user, 6), "abcdef");
	EXPECT_EQ(seq_buf_to_user(&s, user, 4), -EBUSY);

	/* A copy that stops part-way counts what arrived; one that moves
	 * nothing is a fault. */
	seq_buf_init(&s, buf, sizeof(buf));
	seq_buf_puts(&s, "0123456789");
	seqbuf_user_hole = user + 3;
	EXPECT_EQ(seq_buf_to_user(&s, user, 8), 3);
	EXPECT_EQ(s.readpos, 3);
	EXPECT_EQ(seq_buf_to_user(&s, user + 3, 8), -EFAULT);
	EXPECT_EQ(s.readpos, 3);
	seqbuf_user_hole = nullptr;
	EXPECT_EQ(seq_buf_to_user(&s, user, 16), 7);
	EXPECT_EQ(std::string(user, 7), "3456789");
}

} // namespace
