/* The decompressor front ends on data made by Debian's gzip, xz, lzma,
 * lzop, lz4 and bzip2: whole and piecewise input and output, truncated
 * and damaged input with each front end's message; the format table; and
 * the cpio search. */
#include <gtest/gtest.h>
#include <decompress_env.h>
#include <kovra/decompress.h>
#include <kovra/cpio.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kovra;

namespace {

using bytes = std::vector<unsigned char>;

bytes load(const std::string &name)
{
	std::ifstream f(std::string(KOVRA_FIXTURES) + "/" + name, std::ios::binary);
	EXPECT_TRUE(f.good()) << name;
	return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* One run's callbacks: where fill reads from (chunk bytes at a time),
 * what flush collected, and the errors reported. */
struct run_state {
	const bytes *in;
	size_t at;
	size_t chunk;
	bytes out;
	std::vector<std::string> errors;
	long short_flush_after;	/* flush takes one byte less from then on */
};
run_state rs;

long fill_cb(void *buf, unsigned long size)
{
	size_t n = std::min({ (size_t)size, rs.chunk, rs.in->size() - rs.at });
	memcpy(buf, rs.in->data() + rs.at, n);
	rs.at += n;
	return (long)n;
}

long flush_cb(void *buf, unsigned long size)
{
	const unsigned char *p = (const unsigned char *)buf;
	rs.out.insert(rs.out.end(), p, p + size);
	if (rs.short_flush_after >= 0 && (long)rs.out.size() > rs.short_flush_after)
		return (long)size - 1;
	return (long)size;
}

void error_cb(const char *x)
{
	rs.errors.push_back(x);
}

enum mode { WHOLE_FLUSH, WHOLE_OUTBUF, FILL_FLUSH };

/* Runs fn over in; the output and *pos through out and pos. */
int run(decompress_fn fn, const bytes &in, mode m, long *pos, size_t chunk = 4093)
{
	rs = {};
	rs.in = &in;
	rs.chunk = chunk;
	rs.short_flush_after = -1;
	bytes copy = in;
	if (m == FILL_FLUSH)
		return fn(nullptr, 0, fill_cb, flush_cb, nullptr, pos, error_cb);
	if (m == WHOLE_FLUSH)
		return fn(copy.data(), (long)copy.size(), nullptr, flush_cb, nullptr, pos, error_cb);
	rs.out.resize(400 * 1024);
	int r = fn(copy.data(), (long)copy.size(), nullptr, nullptr, rs.out.data(), pos, error_cb);
	rs.out.resize(300 * 1024);
	return r;
}

struct format_case {
	const char *file;
	decompress_fn fn;
	const char *name;
	const char *truncated;	/* the message for the first half alone */
	size_t damage_at;	/* from here damage_len bytes become 0xff */
	size_t damage_len;
	const char *damaged;
	size_t chunk;		/* the most fill hands over at once */
};

const format_case formats[] = {
	/* The first deflate block becomes of the reserved type. */
	{ "payload.gz", gunzip, "gzip", "read error", 10, 1, "uncompression error", 4093 },
	{ "payload.xz", unxz, "xz", "XZ-compressed data is corrupt", 2000, 1,
	  "XZ-compressed data is corrupt", 4093 },
	{ "payload.lzma", unlzma, "lzma", "unexpected EOF", 2000, 1, "LZMA data is corrupt", 4093 },
	/* lzop and LZ4 read whole fields: their fill returns what is asked. */
	{ "payload.lzo", unlzo, "lzo", "file corrupted", 2000, 1, "Compressed data violation",
	  (size_t)-1 },
	/* A first token with an endless literal length. */
	{ "payload.lz4", unlz4, "lz4", "data corrupted", 8, 8, "Decoding failed", (size_t)-1 },
	{ "payload.bz2", bunzip2, "bzip2", "Compressed file ends unexpectedly", 2000, 1,
	  "Data integrity error when decompressing.", 4093 },
};

struct Decompress : ::testing::TestWithParam<format_case> {};

TEST_P(Decompress, WholeAndPiecewise)
{
	const format_case &c = GetParam();
	bytes payload = load("payload"), in = load(c.file);
	long pos = -1;
	const char *name;

	EXPECT_EQ(decompress_method(in.data(), (long)in.size(), &name), c.fn);
	EXPECT_STREQ(name, c.name);

	for (mode m : { WHOLE_FLUSH, WHOLE_OUTBUF, FILL_FLUSH }) {
		EXPECT_EQ(run(c.fn, in, m, &pos, c.chunk), 0) << c.file << " mode " << m;
		EXPECT_TRUE(rs.errors.empty()) << (rs.errors.empty() ? "" : rs.errors[0]);
		EXPECT_TRUE(rs.out == payload) << c.file << " mode " << m;
		if (m != FILL_FLUSH)
			EXPECT_EQ(pos, (long)in.size()) << c.file << " mode " << m;
	}
}

TEST_P(Decompress, TruncatedAndDamaged)
{
	const format_case &c = GetParam();
	bytes in = load(c.file);
	long pos;

	bytes half(in.begin(), in.begin() + (long)in.size() / 2);
	EXPECT_EQ(run(c.fn, half, WHOLE_FLUSH, &pos), -1);
	ASSERT_EQ(rs.errors.size(), 1u) << c.file;
	EXPECT_EQ(rs.errors[0], c.truncated);

	bytes bad = in;
	for (size_t i = 0; i < c.damage_len; i++)
		bad[c.damage_at + i] = 0xff;
	EXPECT_EQ(run(c.fn, bad, WHOLE_FLUSH, &pos), -1);
	ASSERT_EQ(rs.errors.size(), 1u) << c.file;
	EXPECT_EQ(rs.errors[0], c.damaged);
}

INSTANTIATE_TEST_SUITE_P(Formats, Decompress, ::testing::ValuesIn(formats),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(DecompressMethod, MagicTable)
{
	struct {
		bytes magic;
		decompress_fn fn;
		const char *name;
	} cases[] = {
		{ { 0x1f, 0x8b }, gunzip, "gzip" },
		{ { 0x1f, 0x9e }, gunzip, "gzip" },
		{ { 0x42, 0x5a }, bunzip2, "bzip2" },
		{ { 0x5d, 0x00 }, unlzma, "lzma" },
		{ { 0xfd, 0x37 }, unxz, "xz" },
		{ { 0x89, 0x4c }, unlzo, "lzo" },
		{ { 0x02, 0x21 }, unlz4, "lz4" },
		{ { 0x50, 0x4b }, nullptr, nullptr },
		{ { 0x1f }, nullptr, nullptr },
	};
	for (auto &c : cases) {
		const char *name = "unset";
		EXPECT_EQ(decompress_method(c.magic.data(), (long)c.magic.size(), &name), c.fn);
		EXPECT_EQ(name ? std::string(name) : "null", c.name ? c.name : "null");
	}
}

TEST(Gunzip, HeaderNameAndErrors)
{
	bytes payload = load("payload"), named = load("named.gz");
	long pos;

	/* The original name in the header is skipped. */
	ASSERT_TRUE(named[3] & 0x8);
	EXPECT_EQ(run(gunzip, named, FILL_FLUSH, &pos, 700), 0);
	EXPECT_TRUE(rs.out == payload);

	bytes runaway = { 0x1f, 0x8b, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c' };
	EXPECT_EQ(run(gunzip, runaway, WHOLE_FLUSH, &pos), -1);
	ASSERT_EQ(rs.errors.size(), 1u);
	EXPECT_EQ(rs.errors[0], "header error");

	bytes zip = { 0x1f, 0x9e, 0x08, 0, 0, 0, 0, 0, 0, 3, 1, 2 };
	pos = 5;
	EXPECT_EQ(run(gunzip, zip, WHOLE_FLUSH, &pos), -1);
	EXPECT_EQ(rs.errors[0], "Not a gzip file");
	EXPECT_EQ(pos, 0);

	/* A flush that does not take everything is a write error. */
	bytes gz = load("payload.gz");
	rs = {};
	rs.short_flush_after = 0;
	EXPECT_EQ(gunzip(gz.data(), (long)gz.size(), nullptr, flush_cb, nullptr, &pos, error_cb), -1);
	ASSERT_EQ(rs.errors.size(), 1u);
	EXPECT_EQ(rs.errors[0], "write error");
}

TEST(Unlzo, StoredBlocksAndArguments)
{
	bytes lzo = load("payload.lzo"), payload = load("payload");
	long pos;

	/* The noise does not compress: lzop stores its block as it is. */
	bool stored = false;
	for (size_t off = 0; off + 8 < lzo.size(); off++) {
		auto be = [&](size_t o) {
			return (u32)lzo[o] << 24 | (u32)lzo[o + 1] << 16 | (u32)lzo[o + 2] << 8 | lzo[o + 3];
		};
		if (be(off) == 300 * 1024 - 256 * 1024 && be(off + 4) == be(off))
			stored = true;
	}
	EXPECT_TRUE(stored);
	EXPECT_EQ(run(unlzo, lzo, FILL_FLUSH, &pos, (size_t)-1), 0);
	EXPECT_TRUE(rs.out == payload);

	rs = {};
	EXPECT_EQ(unlzo(lzo.data(), (long)lzo.size(), fill_cb, flush_cb, nullptr, &pos, error_cb), -1);
	EXPECT_EQ(rs.errors[0], "Both input pointer and fill function provided, don't know what to do");
	rs = {};
	EXPECT_EQ(unlzo(lzo.data(), (long)lzo.size(), nullptr, nullptr, nullptr, &pos, error_cb), -1);
	EXPECT_EQ(rs.errors[0], "NULL output pointer and no flush function provided");
	bytes bad = lzo;
	bad[1] = 0;
	EXPECT_EQ(run(unlzo, bad, WHOLE_FLUSH, &pos), -1);
	EXPECT_EQ(rs.errors[0], "invalid header");
}

TEST(Unlz4, ConcatenatedFramesAndChunkLimit)
{
	bytes a = load("payload.lz4"), b = load("small.lz4"), payload = load("payload"),
	      small = load("small");
	bytes both = a;
	both.insert(both.end(), b.begin(), b.end());
	long pos;

	for (mode m : { WHOLE_FLUSH, FILL_FLUSH }) {
		EXPECT_EQ(run(unlz4, both, m, &pos, (size_t)-1), 0) << m;
		bytes expect = payload;
		expect.insert(expect.end(), small.begin(), small.end());
		EXPECT_TRUE(rs.out == expect) << m;
	}
	EXPECT_EQ(pos, (long)both.size());

	bytes huge = { 0x02, 0x21, 0x4c, 0x18, 0xff, 0xff, 0xff, 0x7f };
	EXPECT_EQ(run(unlz4, huge, FILL_FLUSH, &pos), -1);
	EXPECT_EQ(rs.errors[0], "chunk length is longer than allocated");
	bytes magic = { 0x02, 0x21, 0x4c, 0x19 };
	EXPECT_EQ(run(unlz4, magic, WHOLE_FLUSH, &pos), -1);
	EXPECT_EQ(rs.errors[0], "invalid header");
}

/* A newc entry as the cpio tool writes it. */
void put_entry(bytes &a, const std::string &name, unsigned mode, const std::string &body)
{
	char hdr[111];
	snprintf(hdr, sizeof(hdr), "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u,
		 mode, 0u, 0u, 1u, 0u, (unsigned)body.size(), 0u, 0u, 0u, 0u,
		 (unsigned)name.size() + 1, 0u);
	a.insert(a.end(), hdr, hdr + 110);
	a.insert(a.end(), name.begin(), name.end());
	a.push_back(0);
	while (a.size() % 4)
		a.push_back(0);
	a.insert(a.end(), body.begin(), body.end());
	while (a.size() % 4)
		a.push_back(0);
}

TEST(FindCpioData, DirectoryPrefix)
{
	const char *path = "kernel/x86/microcode/";
	bytes a(8, 0);	/* zero padding before the archive */
	put_entry(a, "kernel", 040755, "");
	put_entry(a, "kernel/x86/microcode/", 040755, "");
	put_entry(a, "kernel/x86/microcode/GenuineIntel.bin", 0100644, "microcode!");
	size_t after = a.size();
	put_entry(a, "TRAILER!!!", 0, "");
	long next = -1;

	struct cpio_data cd = find_cpio_data(path, a.data(), a.size(), &next);
	ASSERT_TRUE(cd.data);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "microcode!");
	EXPECT_STREQ(cd.name, "GenuineIntel.bin");
	EXPECT_EQ(next, (long)after);

	cd = find_cpio_data("kernel/x86/other/", a.data(), a.size(), &next);
	EXPECT_FALSE(cd.data);
	EXPECT_EQ(cd.size, 0u);
	EXPECT_STREQ(cd.name, "");

	/* A name of 18 or more characters after the prefix is cut, with a
	 * warning. */
	bytes l;
	put_entry(l, "p/a-very-long-file-name.bin", 0100644, "x");
	host_log.clear();
	cd = find_cpio_data("p/", l.data(), l.size(), nullptr);
	ASSERT_TRUE(cd.data);
	EXPECT_EQ(std::string(cd.name), "a-very-long-file-");
	EXPECT_NE(host_log.find("exceeding MAX_CPIO_FILE_NAME [18]"), std::string::npos);

	/* A body that runs past the buffer ends the search. */
	bytes cut;
	put_entry(cut, "p/f", 0100644, std::string(100, 'y'));
	cut.resize(cut.size() - 50);
	EXPECT_FALSE(find_cpio_data("p/", cut.data(), cut.size(), nullptr).data);
}

} // namespace
