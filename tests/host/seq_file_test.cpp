/* Sequential files over a fake iterator: whole records into a buffer that
 * doubles, reads of any size, replay on seeks, faults that consume nothing,
 * and the output helpers' overflow rule. */
#include <gtest/gtest.h>
#include <seqfile_env.h>
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/hexdump.h>
#include <uapi/kovra/fs.h>
#include <string>
#include <vector>

using namespace kovra;

namespace {

/* The records of the fake iterator; a record "skip" is skipped by show,
 * one "fail" fails it. */
std::vector<std::string> records;
int starts, stops;

void *it_start(struct seq_file *m, loff_t *pos)
{
	starts++;
	return (size_t)*pos < records.size() ? &records[(size_t)*pos] : nullptr;
}

void *it_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return (size_t)*pos < records.size() ? &records[(size_t)*pos] : nullptr;
}

void it_stop(struct seq_file *m, void *v)
{
	stops++;
}

int it_show(struct seq_file *m, void *v)
{
	const std::string &r = *(std::string *)v;
	if (r == "skip")
		return SEQ_SKIP;
	if (r == "fail")
		return -EIO;
	seq_puts(m, r.c_str());
	return 0;
}

const struct seq_operations it_ops = { it_start, it_stop, it_next, it_show };

struct SeqFile : ::testing::Test {
	struct file f {};
	loff_t pos = 0;

	void SetUp() override
	{
		records.clear();
		starts = stops = 0;
		seqfile_user_hole = nullptr;
		f.f_mode = FILE_MODE_READ | FILE_MODE_PREAD | FILE_MODE_PWRITE;
		ASSERT_EQ(seq_open(&f, &it_ops), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(starts, stops);
		seq_release(nullptr, &f);
	}
	struct seq_file *m() { return (struct seq_file *)f.private_data; }

	std::string read_all(size_t chunk)
	{
		std::string out;
		std::vector<char> buf(chunk);
		for (;;) {
			ssize_t n = seq_read(&f, buf.data(), chunk, &pos);
			EXPECT_GE(n, 0);
			if (n <= 0)
				return out;
			out.append(buf.data(), (size_t)n);
		}
	}
};

std::string joined()
{
	std::string s;
	for (auto &r : records)
		if (r != "skip")
			s += r;
	return s;
}

TEST_F(SeqFile, OpenClearsPositionalWrites)
{
	EXPECT_FALSE(f.f_mode & FILE_MODE_PWRITE);
	EXPECT_TRUE(f.f_mode & FILE_MODE_PREAD);
	EXPECT_EQ(m()->file, &f);
}

TEST_F(SeqFile, LargeRecordDoublesTheBuffer)
{
	records = { "head\n", std::string(5000, 'x') + "\n", "tail\n" };
	EXPECT_EQ(read_all(1 << 16), joined());
	EXPECT_EQ(m()->size, 8192u);

	records = { std::string(17000, 'y') };
	struct file g {};
	loff_t gpos = 0;
	ASSERT_EQ(seq_open(&g, &it_ops), 0);
	std::vector<char> buf(20000);
	EXPECT_EQ(seq_read(&g, buf.data(), buf.size(), &gpos), 17000);
	EXPECT_EQ(((struct seq_file *)g.private_data)->size, 32768u);
	seq_release(nullptr, &g);
}

TEST_F(SeqFile, OneByteReadsEqualOneRead)
{
	for (int i = 0; i < 300; i++)
		records.push_back("record " + std::to_string(i) + "\n");
	records[7] = std::string(4500, 'z');
	std::string whole = joined();
	EXPECT_EQ(read_all(1), whole);
	pos = 0;
	EXPECT_EQ(read_all(1 << 20), whole);
	pos = 0;
	EXPECT_EQ(read_all(77), whole);
}

TEST_F(SeqFile, SkippedRecordsPrintNothing)
{
	records = { "a\n", "skip", "b\n", "skip", "skip", "c\n" };
	EXPECT_EQ(read_all(2), "a\nb\nc\n");
	pos = 0;
	EXPECT_EQ(read_all(100), "a\nb\nc\n");
}

TEST_F(SeqFile, ErrorOfTheFirstRecordIsReturned)
{
	records = { "a\n", "fail", "b\n" };
	char buf[64];
	/* The fill stops quietly at the failing record; the next read meets
	 * it first and reports it. */
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), 2);
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), -EIO);
}

TEST_F(SeqFile, PositionalReadReplays)
{
	records = { "first\n", "second\n", "third\n" };
	char buf[64];
	EXPECT_EQ(seq_read(&f, buf, 8, &pos), 8);
	loff_t p0 = 0;
	ASSERT_EQ(seq_read(&f, buf, sizeof(buf), &p0), 19);
	EXPECT_EQ(std::string(buf, 19), joined());
	/* Into the middle of a record: the rest of it comes first. */
	loff_t p3 = 3;
	ASSERT_EQ(seq_read(&f, buf, 5, &p3), 5);
	EXPECT_EQ(std::string(buf, 5), "st\nse");
}

TEST_F(SeqFile, Seeks)
{
	records = { "0123\n", "abcd\n", "wxyz\n" };
	char buf[64];
	struct {
		loff_t off;
		int whence;
		loff_t result;
		const char *rest;
	} cases[] = {
		{ 5, SEEK_SET, 5, "abcd\nwxyz\n" },	/* the end of a record */
		{ 7, SEEK_SET, 7, "cd\nwxyz\n" },	/* inside one */
		{ 0, SEEK_END, -EINVAL, nullptr },
		{ 0, 3, -EINVAL, nullptr },
		{ -1, SEEK_SET, -EINVAL, nullptr },
		{ 100, SEEK_SET, 100, "" },		/* beyond the end */
	};
	for (auto &c : cases) {
		f.f_pos = 0;
		m()->read_pos = 0;
		m()->count = 0;
		m()->index = 0;
		EXPECT_EQ(seq_lseek(&f, c.off, c.whence), c.result) << c.off << " " << c.whence;
		if (!c.rest)
			continue;
		EXPECT_EQ(f.f_pos, c.result);
		pos = f.f_pos;
		ssize_t n = seq_read(&f, buf, sizeof(buf), &pos);
		EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), c.rest);
	}
	f.f_pos = 2;
	EXPECT_EQ(seq_lseek(&f, -3, SEEK_CUR), -EINVAL);
	EXPECT_EQ(seq_lseek(&f, 4, SEEK_CUR), 6);
}

TEST_F(SeqFile, FaultConsumesNothing)
{
	records = { "alpha\n", "beta\n" };
	char buf[64];
	seqfile_user_hole = buf;
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), -EFAULT);
	EXPECT_EQ(pos, 0);
	seqfile_user_hole = nullptr;
	ASSERT_EQ(seq_read(&f, buf, sizeof(buf), &pos), 11);
	EXPECT_EQ(std::string(buf, 11), "alpha\nbeta\n");

	/* Pending bytes stay pending after a fault too. */
	pos = 0;
	ASSERT_EQ(seq_read(&f, buf, 2, &pos), 2);
	seqfile_user_hole = buf;
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), -EFAULT);
	seqfile_user_hole = nullptr;
	ASSERT_EQ(seq_read(&f, buf, sizeof(buf), &pos), 9);
	EXPECT_EQ(std::string(buf, 9), "pha\nbeta\n");
}

int single_show(struct seq_file *m, void *v)
{
	EXPECT_EQ(v, SEQ_START_TOKEN);
	seq_printf(m, "%s=%d\n", (const char *)m->private_, 42);
	return 0;
}

TEST(SeqSingle, ShowRunsOncePerPass)
{
	struct file f {};
	loff_t pos = 0;
	char buf[32];
	char name[] = "answer";
	ASSERT_EQ(single_open(&f, single_show, name), 0);
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), 10);
	EXPECT_EQ(std::string(buf, 10), "answer=42\n");
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), 0);
	single_release(nullptr, &f);

	struct file g {};
	ASSERT_EQ(single_open_size(&g, single_show, name, 100000), 0);
	EXPECT_EQ(((struct seq_file *)g.private_data)->size, 100000u);
	single_release(nullptr, &g);
}

/* A bare seq_file over a buffer of the given size. */
struct Out {
	std::vector<char> storage;
	struct seq_file m {};
	explicit Out(size_t size) : storage(size)
	{
		m.buf = storage.data();
		m.size = size;
	}
	std::string text() const { return std::string(m.buf, m.count); }
};

TEST(SeqOutput, ExactFillIsOverflow)
{
	Out o(8);
	seq_puts(&o.m, "1234567");
	EXPECT_FALSE(seq_has_overflowed(&o.m));
	seq_puts(&o.m, "x");
	EXPECT_TRUE(seq_has_overflowed(&o.m));

	Out p(8);
	seq_printf(&p.m, "%s", "12345678");
	EXPECT_TRUE(seq_has_overflowed(&p.m));
	Out q(8);
	EXPECT_EQ(seq_write(&q.m, "1234567", 7), 0);
	EXPECT_EQ(seq_write(&q.m, "8", 1), -1);
	EXPECT_TRUE(seq_has_overflowed(&q.m));
	/* putc may take the last byte, which then reads as overflow. */
	Out r(2);
	seq_putc(&r.m, 'a');
	seq_putc(&r.m, 'b');
	EXPECT_TRUE(seq_has_overflowed(&r.m));
}

TEST(SeqOutput, Decimals)
{
	struct {
		const char *delim;
		long long num;
		bool is_signed;
		size_t size;
		const char *expect;	/* null: overflow */
	} cases[] = {
		{ " ", -5, true, 64, " -5" },
		{ "", 7, true, 64, "7" },
		{ " ", (long long)18446744073709551615ull, false, 64, " 18446744073709551615" },
		{ "", (long long)0x8000000000000000ull, true, 64, "-9223372036854775808" },
		{ "", 12345, false, 6, "12345" },
		{ "", 123456, false, 6, nullptr },
		{ "ab", 1, false, 4, "ab1" },
		{ "ab", 1, false, 3, nullptr },
		{ "", 1, true, 3, nullptr },
	};
	for (auto &c : cases) {
		Out o(c.size);
		if (c.is_signed)
			seq_put_decimal_ll(&o.m, c.delim, c.num);
		else
			seq_put_decimal_ull(&o.m, c.delim, (unsigned long long)c.num);
		if (c.expect)
			EXPECT_EQ(o.text(), c.expect);
		else
			EXPECT_TRUE(seq_has_overflowed(&o.m)) << c.num;
	}
}

TEST(SeqOutput, PadEscapeAndPaths)
{
	Out o(64);
	seq_setwidth(&o.m, 6);
	seq_puts(&o.m, "ab");
	seq_pad(&o.m, '|');
	EXPECT_EQ(o.text(), "ab    |");

	Out e(64);
	seq_escape(&e.m, "my file\\", " \\");
	EXPECT_EQ(e.text(), "my\\040file\\134");
	Out n(64);
	seq_escape(&n.m, "a b", "");
	EXPECT_EQ(n.text(), "a b");

	char name[] = "/mnt/a b";
	char root[] = "/mnt";
	char other[] = "/srv";
	struct path p = { nullptr, (struct dentry *)name };
	struct path r = { nullptr, (struct dentry *)root };
	struct path x = { nullptr, (struct dentry *)other };
	Out s(64);
	EXPECT_EQ(seq_path(&s.m, &p, " "), 11);
	EXPECT_EQ(s.text(), "/mnt/a\\040b");
	Out t(64);
	EXPECT_EQ(seq_path_root(&t.m, &p, &r, " "), 0);
	EXPECT_EQ(t.text(), "/a\\040b");
	Out u(64);
	EXPECT_EQ(seq_path_root(&u.m, &p, &x, " "), SEQ_SKIP);
	EXPECT_EQ(u.m.count, 0u);
	/* Escaping that cannot fit behind the text it moves fails. */
	Out v(10);
	EXPECT_EQ(seq_path(&v.m, &p, " "), -1);
	EXPECT_TRUE(seq_has_overflowed(&v.m));
}

TEST(SeqOutput, MangleNeedsRoomBehindTheInput)
{
	char buf[16] = "xxxxa b";
	EXPECT_EQ(mangle_path(buf, buf + 4, " "), buf + 6);
	EXPECT_EQ(std::string(buf, 6), "a\\040b");
	char tight[8] = "a b";
	EXPECT_EQ(mangle_path(tight, tight, " "), nullptr);
}

TEST(SeqOutput, HexDumpRows)
{
	unsigned char data[40];
	for (int i = 0; i < 40; i++)
		data[i] = (unsigned char)i;
	Out o(4096);
	seq_hex_dump(&o.m, "p ", DUMP_PREFIX_OFFSET, 20, 1, data, sizeof(data), false);
	std::string t = o.text();
	std::vector<std::string> lines;
	for (size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.push_back(t.substr(at, nl - at));
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "p 00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
	EXPECT_EQ(lines[1].substr(0, 13), "p 00000010: 1");
	EXPECT_EQ(lines[2], "p 00000020: 20 21 22 23 24 25 26 27");
}

struct node {
	struct list_head list;
	struct hlist_node h;
};

TEST(SeqLists, ListAndHlistIterators)
{
	struct list_head head;
	struct hlist_head hh;
	node n[3];
	INIT_LIST_HEAD(&head);
	INIT_HLIST_HEAD(&hh);
	for (int i = 2; i >= 0; i--) {
		list_add(&n[i].list, &head);
		hlist_add_head(&n[i].h, &hh);
	}
	EXPECT_EQ(seq_list_start(&head, 1), &n[1].list);
	EXPECT_EQ(seq_list_start(&head, 3), nullptr);
	EXPECT_EQ(seq_list_start_head(&head, 0), &head);
	EXPECT_EQ(seq_list_start_head(&head, 1), &n[0].list);
	loff_t pos = 2;
	EXPECT_EQ(seq_list_next(&n[2].list, &head, &pos), nullptr);
	EXPECT_EQ(pos, 3);

	EXPECT_EQ(seq_hlist_start(&hh, 2), &n[2].h);
	EXPECT_EQ(seq_hlist_start_head(&hh, 0), (struct hlist_node *)SEQ_START_TOKEN);
	pos = 0;
	EXPECT_EQ(seq_hlist_next(SEQ_START_TOKEN, &hh, &pos), &n[0].h);
	EXPECT_EQ(seq_hlist_next(&n[2].h, &hh, &pos), nullptr);
	EXPECT_EQ(pos, 2);
	EXPECT_EQ(seq_hlist_start_rcu(&hh, 1), &n[1].h);
	EXPECT_EQ(seq_hlist_start_head_rcu(&hh, 3), &n[2].h);

	int cpu = -1;
	EXPECT_EQ(seq_hlist_start_percpu(&hh, &cpu, 1), &n[1].h);
	EXPECT_EQ(cpu, 0);
	pos = 1;
	EXPECT_EQ(seq_hlist_next_percpu(&n[1].h, &hh, &cpu, &pos), &n[2].h);
	EXPECT_EQ(seq_hlist_next_percpu(&n[2].h, &hh, &cpu, &pos), nullptr);
	EXPECT_GE(cpu, 1);
	EXPECT_EQ(seq_hlist_start_percpu(&hh, &cpu, 3), nullptr);
}

} // namespace
