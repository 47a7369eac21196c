/* The initramfs unpacker over an in-memory file layer: entries of every
 * type, hard links, device numbers, directory times set last, skipped
 * over-long names, archives plain and compressed with padding between
 * them, and each recorded error. */
#include <gtest/gtest.h>
#include <initramfs_env.h>
#include <kovra/initramfs.h>
#include <kovra/kdev_t.h>
#include <uapi/kovra/stat.h>
#include <lzma.h>
#include <zlib.h>
#include <string>
#include <vector>

using namespace kovra;

namespace {

using bytes = std::string;

bytes entry(const std::string &name, const bytes &body, unsigned mode, unsigned ino = 1,
	    unsigned nlink = 1, unsigned mtime = 0, unsigned rmaj = 0, unsigned rmin = 0,
	    const char *magic = "070701")
{
	char hdr[111];
	snprintf(hdr, sizeof(hdr), "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", magic,
		 ino, mode, 7, 8, nlink, mtime, (unsigned)body.size(), 0, 0, rmaj, rmin,
		 (unsigned)name.size() + 1, 0);
	bytes e = bytes(hdr, 110) + name + '\0';
	e.append((4 - e.size() % 4) % 4, '\0');
	e += body;
	e.append((4 - e.size() % 4) % 4, '\0');
	return e;
}

bytes trailer()
{
	return entry("TRAILER!!!", "", 0);
}

bytes fixture()
{
	return entry("d", "", 040750, 2, 2, 1000) + entry("d/f", "", 0100640, 3, 2, 1001) +
	       entry("d/f2", "hello\n", 0100640, 3, 2, 1001) +
	       entry("d/l", "f", 0120777, 4, 1, 1002) + entry("d/p", "", 010600, 5) +
	       entry("d/c", "", 020640, 6, 1, 1003, 4, 300) +
	       entry(std::string(4100, 'n'), "skipped", 0100644, 7) +
	       entry("longlink", std::string(4097, 't'), 0120777, 8) +
	       entry("after", "x", 0100644, 9) + trailer();
}

bytes gzip(const bytes &in)
{
	z_stream s = {};
	bytes out(in.size() + 1024, '\0');
	EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
	s.next_in = (Bytef *)in.data();
	s.avail_in = (uInt)in.size();
	s.next_out = (Bytef *)out.data();
	s.avail_out = (uInt)out.size();
	EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
	out.resize(s.total_out);
	deflateEnd(&s);
	return out;
}

bytes xz(const bytes &in)
{
	bytes out(in.size() + 1024, '\0');
	size_t pos = 0;
	EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, (const uint8_t *)in.data(),
					  in.size(), (uint8_t *)out.data(), &pos, out.size()),
		  LZMA_OK);
	out.resize(pos);
	return out;
}

const char *unpack(bytes data)
{
	return unpack_to_rootfs(data.data(), data.size());
}

struct Initramfs : ::testing::Test {
	void SetUp() override { fake_fs_reset(); }
	std::shared_ptr<fake_inode> at(const std::string &n)
	{
		auto it = ftree.names.find(n);
		return it == ftree.names.end() ? nullptr : it->second;
	}
	void expect_fixture(const std::string &dir)
	{
		auto d = at(dir + "d"), f = at(dir + "d/f"), f2 = at(dir + "d/f2"), l = at(dir + "d/l"),
		     p = at(dir + "d/p"), c = at(dir + "d/c");
		ASSERT_TRUE(d && f && f2 && l && p && c) << dir;
		EXPECT_EQ(d->mode, S_IFDIR | 0750);
		/* Its files changed it; its own time comes last. */
		EXPECT_EQ(d->mtime, 1000);
		EXPECT_EQ(f, f2);
		EXPECT_EQ(f->nlink, 2u);
		EXPECT_EQ(f->data, "hello\n");
		EXPECT_EQ(f->mode, S_IFREG | 0640);
		EXPECT_EQ(f->uid, 7u);
		EXPECT_EQ(f->gid, 8u);
		EXPECT_EQ(f->mtime, 1001);
		EXPECT_EQ(l->mode & S_IFMT, (unsigned)S_IFLNK);
		EXPECT_EQ(l->data, "f");
		EXPECT_EQ(l->mtime, 1002);
		EXPECT_EQ(p->mode, S_IFIFO | 0600);
		EXPECT_EQ(c->mode, S_IFCHR | 0640);
		/* mknod's encoding: the minor's high bits above the major. */
		EXPECT_EQ(c->rdev, (300u & 0xff) | (4u << 8) | ((300u & ~0xffu) << 12));
		EXPECT_EQ(new_decode_dev(c->rdev), MKDEV(4, 300));
		EXPECT_EQ(c->mtime, 1003);
		/* Over-long names and targets are skipped, not fatal. */
		EXPECT_FALSE(at(dir + "longlink"));
		EXPECT_TRUE(at(dir + "after"));
		EXPECT_TRUE(ftree.fds.empty());
	}
};

TEST_F(Initramfs, PlainArchive)
{
	EXPECT_EQ(unpack(fixture()), nullptr);
	expect_fixture("");
	EXPECT_EQ(ftree.names.size(), 8u);	/* with the root */
}

TEST_F(Initramfs, CompressedPiecesStraddleEveryOffset)
{
	/* xz hands its output over in 4 KiB pieces; entries of every name
	 * length put headers, names and bodies across the piece ends. */
	bytes a;
	for (int i = 0; i < 300; i++)
		a += entry("e" + std::string((size_t)i % 37, 'x') + std::to_string(i),
			   std::string((size_t)(i * 7) % 50, 'b'), 0100644, (unsigned)(100 + i));
	a += fixture();
	EXPECT_EQ(unpack(xz(a)), nullptr);
	expect_fixture("");
	EXPECT_EQ(at("e" + std::string(299 % 37, 'x') + "299")->data, std::string(299 * 7 % 50, 'b'));
	EXPECT_EQ(ftree.names.size(), 308u);
}

TEST_F(Initramfs, MembersWithPaddingBetween)
{
	bytes gz = gzip(entry("g", "", 040755) + trailer());
	bytes data = bytes(8, '\0') + gz + bytes((4 - gz.size() % 4) % 4 + 4, '\0') +
		     entry("p", "", 040755) + trailer() + bytes(12, '\0') + xz(fixture());
	EXPECT_EQ(unpack(data), nullptr);
	EXPECT_TRUE(at("g") && at("p"));
	expect_fixture("");
}

TEST_F(Initramfs, HardLinksAreForgottenAtEachTrailer)
{
	bytes data = entry("a", "1", 0100644, 5, 2) + trailer() + entry("b", "2", 0100644, 5, 2) +
		     trailer();
	EXPECT_EQ(unpack(data), nullptr);
	ASSERT_TRUE(at("a") && at("b"));
	EXPECT_NE(at("a"), at("b"));
	EXPECT_EQ(at("a")->data, "1");
}

TEST_F(Initramfs, OldObjectsMakeWay)
{
	/* An empty directory where a file comes is removed; one with
	 * contents stays and the file is skipped. */
	bytes data = entry("e", "", 040755) + entry("full", "", 040755) +
		     entry("full/x", "", 0100644) + entry("e", "file", 0100644) +
		     entry("full", "file", 0100644) + trailer();
	EXPECT_EQ(unpack(data), nullptr);
	EXPECT_EQ(at("e")->mode, S_IFREG | 0644);
	EXPECT_EQ(at("e")->data, "file");
	EXPECT_TRUE(S_ISDIR(at("full")->mode));
}

TEST_F(Initramfs, Errors)
{
	bytes ok = entry("a", "", 040755) + trailer();
	bytes gz = gzip(ok);
	struct {
		bytes data;
		const char *message;
	} cases[] = {
		{ ok + "junk", "junk in compressed archive" },
		{ "PK\3\4 not an archive", "junk in compressed archive" },
		{ gz + "junk", "junk in compressed archive" },
		{ entry("a", "", 040755, 1, 1, 0, 0, 0, "070707"),
		  "incorrect cpio method used: use -H newc option" },
		{ entry("a", "", 040755, 1, 1, 0, 0, 0, "070703"), "no cpio magic" },
		{ ok + bytes(1, '\0') + ok, "broken padding" },
		/* A compressed member that ends inside an entry. */
		{ gzip(entry("a", "", 040755).substr(0, 50)), "junk in compressed archive" },
		/* The front end's own message comes first. */
		{ gz.substr(0, gz.size() / 2), "read error" },
	};
	for (auto &c : cases) {
		fake_fs_reset();
		const char *m = unpack(c.data);
		EXPECT_STREQ(m, c.message) << c.data.size();
	}
	/* What came before an error stays. */
	fake_fs_reset();
	EXPECT_STREQ(unpack(ok + "junk"), "junk in compressed archive");
	EXPECT_TRUE(at("a"));
}

TEST_F(Initramfs, ShortWriteIsAWriteError)
{
	ftree.short_writes_from = 0;
	EXPECT_STREQ(unpack(entry("f", "body", 0100644) + trailer()), "write error");
	EXPECT_TRUE(ftree.fds.empty());
}

TEST_F(Initramfs, GzipWithoutTrailerStaysInTheBuffer)
{
	/* The gzip front end counts the 8 trailer bytes it never saw: the
	 * unpacker must not step past its buffer. */
	bytes gz = gzip(entry("a", "", 040755) + trailer());
	EXPECT_EQ(unpack(gz.substr(0, gz.size() - 8)), nullptr);
	EXPECT_TRUE(at("a"));
}

} // namespace
